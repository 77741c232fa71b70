#ifndef FAKE_PROCESS_RUNNER_H
#define FAKE_PROCESS_RUNNER_H

// A process runner that starts nothing: it records every call and plays
// back what was set for the program (output, start and end), running an
// effect that stands for what the program would do.

#include "TestProcessRunner.h"

#include <functional>
#include <map>
#include <vector>

class CFakeProcessRunner : public ITestProcessRunner
{
public:
    struct Reply_T
    {
        bool m_Starts = true;
        bool m_Finishes = true;
        QByteArray m_Output;
        std::function<void(const QStringList& Arguments)> m_Effect;  // runs when the program starts
    };

    // Reply for Program (as given to Run); programs without one start,
    // finish and print nothing.
    void SetReply(const QString& Program, const Reply_T& Reply) { m_Replies[Program] = Reply; }

    Outcome_T Run(const QString& Program, const QStringList& Arguments, unsigned TimeoutSeconds,
                  QProcess** Running) override
    {
        m_Calls.push_back(QStringList(Program) + Arguments);
        m_Timeouts.push_back(TimeoutSeconds);
        const Reply_T reply = m_Replies.count(Program) != 0 ? m_Replies[Program] : Reply_T();
        Outcome_T outcome;
        outcome.m_Started = reply.m_Starts;
        if (reply.m_Starts && reply.m_Effect)
        {
            reply.m_Effect(Arguments);
        }
        if (reply.m_Starts && Running != nullptr)
        {
            *Running = nullptr;
            return outcome;
        }
        outcome.m_Finished = reply.m_Starts && reply.m_Finishes;
        outcome.m_Output = reply.m_Output;
        return outcome;
    }

    // Every call as program and arguments, in order.
    const std::vector<QStringList>& Calls() const { return m_Calls; }
    const std::vector<unsigned>& Timeouts() const { return m_Timeouts; }
    int CallsOf(const QString& Program) const
    {
        int count = 0;
        for (const QStringList& call : m_Calls)
        {
            count += call.first() == Program ? 1 : 0;
        }
        return count;
    }
    void ClearCalls()
    {
        m_Calls.clear();
        m_Timeouts.clear();
    }

private:
    std::map<QString, Reply_T> m_Replies;
    std::vector<QStringList> m_Calls;
    std::vector<unsigned> m_Timeouts;
};

#endif
