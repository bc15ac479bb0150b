import QtQml 2.2

QtObject {
    signal started()
    signal finished(int exitCode, int exitStatus)
    signal addressReady(string address)
    signal errorThrown(int error)

    function start(program, args, pattern) { callLog.add("process.start"); }
    function kill() { callLog.add("process.kill"); }
    function waitForFinished(ms) { callLog.add("process.waitForFinished " + ms); return true; }
    function getErrBuff() { return new ArrayBuffer(0); }
    function isFile(path) { return true; }
}
