#pragma once
#include <QString>
#include <QStringList>

#include <functional>

// Starting a program that outlives its caller's interest in it: the desktop's
// URL opener, the update launcher.
//
// Why not QProcess::startDetached: its grandchild builds argv and looks up the
// program between fork and exec, and an allocation there can hang for ever
// when another thread held the allocator's lock at the fork (the address
// sanitizer's allocator is one such). Here everything the child needs (the
// path, argv, the environment) is prepared before the fork, and the child is
// made by posix_spawn, which runs no code of ours before exec.
//
// Any thread may start a child; the thread that calls reap() must run an event
// loop (the GUI thread does) for the report to arrive.
namespace spawn {

struct Started {
    qint64 pid = -1; // -1: not started
    int error = 0; // errno of the failure when not started
};

// Starts `program` (an absolute path: nothing is looked up in the child) with
// `arguments`, each one argument as it stands, in a session of its own, with
// the caller's environment, working directory and standard streams, every
// signal at its default and none blocked. Returns at once; exec failures
// (a missing or non-executable program) come back as `error`.
Started startDetached(const QString &program, const QStringList &arguments);

// Collects the exit status of a child started above so that it leaves no
// zombie, without blocking the calling thread. `done`, when given, is called
// on the calling thread with the raw wait status once the child has ended.
// Where the kernel has no process descriptors (Linux before 5.3) a waiter
// thread collects it instead, and `done` is not called.
void reap(qint64 pid, std::function<void(int status)> done = {});

// Test builds only: reap() behaves as on a kernel without process descriptors.
void setProcessDescriptorsForTests(bool use);

} // namespace spawn
