import QtQml 2.2

QtObject {
    property string text: ""
}
