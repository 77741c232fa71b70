#ifndef CHILD_PROCESS_H
#define CHILD_PROCESS_H

// The programs the run command starts: a path with an argument vector and
// an environment of the run's choosing, never through a shell, in a
// process group of their own (the terminal's Ctrl-C reaches the run alone,
// which then stops them in order).

#include <sys/types.h>

#include <string>
#include <vector>

struct ChildOptions_T
{
    // m_Argv[0] is the program's path.
    std::vector<std::string> m_Argv;
    // "NAME=value" entries; nullptr: this process's own environment.
    const std::vector<std::string>* m_Environment = nullptr;
    // Its standard output and error (-1: this process's own); its input is
    // /dev/null.
    int m_Output = -1;
    int m_Error = -1;
    // Sent to it when this process ends, however it ends (0: nothing): a
    // program that must not outlive the run. Not passed on to processes it
    // forks.
    int m_ParentDeathSignal = 0;
};

// Starts a child as Options say. 0 with *Child set, or the errno value of
// the failure (of its exec too: a program that could not be started).
int StartChild(const ChildOptions_T& Options, pid_t* Child);

// Waits for Child to end: true with its wait status in *Status.
bool WaitForChild(pid_t Child, int* Status);

// Waits for Child without blocking: true once it has ended, its wait
// status in *Status.
bool ChildEnded(pid_t Child, int* Status);

// True once the process Pid, not necessarily a child of this one (a task
// gone into the background), has ended: reaped here where it was left to
// this process (the first of a PID namespace), gone, or a zombie that its
// parent has yet to reap.
bool ProcessEnded(pid_t Pid);

// Makes this process the reaper of the processes its children leave behind
// (a task that forks into the background and ends its first process): they
// stay its children, which ChildEnded sees end. True when it is.
bool ReapOrphans();

// The children of this process now (those left to it by ReapOrphans too).
std::vector<pid_t> OwnChildren();

// A child of this process that has ended and is yet to be reaped, left
// unreaped; 0 when there is none.
pid_t EndedChild();

// The path of the program Name in the directories of PATH (or the usual
// ones where PATH has none); empty when there is none.
std::string FindProgram(const std::string& Name);

#endif
