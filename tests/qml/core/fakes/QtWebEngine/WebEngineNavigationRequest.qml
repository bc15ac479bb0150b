import QtQml 2.2

QtObject {
    enum NavigationRequestAction { AcceptRequest = 0, IgnoreRequest = 255 }
}
