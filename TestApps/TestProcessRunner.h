#ifndef TEST_PROCESS_RUNNER_H
#define TEST_PROCESS_RUNNER_H

// Runs the outside programs of the test programs (mount, mke2fs, the
// temperature tool, ...) from an argument vector, never through a shell, so
// no path or argument can change what runs. Tests put a recording fake in
// its place (TestApps/TestSupport/FakeProcessRunner.h).

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

class ITestProcessRunner
{
public:
    struct Outcome_T
    {
        bool m_Started = false;
        bool m_Finished = false;  // ended within the time limit
        QByteArray m_Output;      // standard output (standard error is not read)
    };

    virtual ~ITestProcessRunner() = default;

    // Starts Program with Arguments and waits up to TimeoutSeconds for its
    // end (0: no limit). With Running non-null the program is left running
    // once started and handed over in *Running (the caller deletes it; a fake
    // hands over null).
    virtual Outcome_T Run(const QString& Program, const QStringList& Arguments, unsigned TimeoutSeconds,
                          QProcess** Running) = 0;
};

class CQProcessRunner : public ITestProcessRunner
{
public:
    static const int START_WAIT_MS = 30000;

    Outcome_T Run(const QString& Program, const QStringList& Arguments, unsigned TimeoutSeconds,
                  QProcess** Running) override
    {
        Outcome_T outcome;
        QProcess* process = new QProcess();
        process->start(Program, Arguments, QIODevice::ReadWrite);
        outcome.m_Started = process->waitForStarted(START_WAIT_MS);
        if (outcome.m_Started && Running != nullptr)
        {
            *Running = process;
            return outcome;
        }
        if (outcome.m_Started)
        {
            // Nothing is ever typed to these programs: a tool that asks a
            // question (mke2fs "Proceed anyway?") reads end of input and
            // gives up instead of waiting for ever.
            process->closeWriteChannel();
            const int waitMs = TimeoutSeconds == 0 ? -1 : static_cast<int>(TimeoutSeconds * 1000u);
            outcome.m_Finished = process->waitForFinished(waitMs);
        }
        outcome.m_Output = process->readAllStandardOutput();
        delete process;  // kills a program that is still running
        return outcome;
    }
};

#endif
