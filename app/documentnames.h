#pragma once
// The names native code uses to reach into the main QML document, declared
// once. QML must keep them: the document's test loads it and checks each, and
// nothing else would notice a rename (the calls below fail quietly, or late).

namespace documentnames {

// Function: the one quit sequence, also run on a termination signal.
constexpr char quitRoutine[] = "quitApp";
// Function taking (QVariant instance, QVariant message): forwarded starts.
constexpr char messageHandler[] = "onAppMessageReceived";
// objectName of the web view; libmpv starts loading once its page is in.
constexpr char webView[] = "webView";
// The web view's property (with its notify signal) that says a load runs.
constexpr char loadingState[] = "loading";

} // namespace documentnames
