#ifndef TEST_PROGRAM_FRAME_H
#define TEST_PROGRAM_FRAME_H

// The shape of main shared by both test programs: one command per run,
// chosen by an exact, case-sensitive match of the first argument; the output
// text is printed once at the end with the result line. The exit status is
// always 0: the result is read from the printed text.

#include "TestControllerBase.h"

#include <functional>
#include <string>
#include <vector>

struct TestCommand_T
{
    // How many arguments (argc, the program path counted) the command needs.
    enum ArgumentRule_T
    {
        ANY_COUNT,
        AT_LEAST,  // argc >= m_Argc
        EXACTLY,   // argc == m_Argc
    };

    const char* m_Word;
    ArgumentRule_T m_Rule;
    int m_Argc;
    std::function<int(std::string* Text)> m_Run;
};

// What ReportResult names as the command: the word (Unittrial) or the whole
// argument line (Echotrial).
enum TestCommandText_T
{
    COMMAND_TEXT_WORD,
    COMMAND_TEXT_ARGUMENTS,
};

inline bool ArgumentCountFits(const TestCommand_T& Command, int Argc)
{
    switch (Command.m_Rule)
    {
    case TestCommand_T::AT_LEAST:
        return Argc >= Command.m_Argc;
    case TestCommand_T::EXACTLY:
        return Argc == Command.m_Argc;
    default:
        return true;
    }
}

// What runs before any command is matched: true lets the command run;
// false fails the run (result 1) with what it appended to Text, and no
// command runs, an unknown word included.
typedef std::function<bool(std::string* Text)> TestProgramGate_T;

// Runs the one command of Argv on Controller and prints the report; returns
// the exit status of the program (always 0).
inline int RunTestProgram(TestControllerBase& Controller, int Argc, const char* const Argv[],
                          const std::vector<TestCommand_T>& Commands, TestCommandText_T CommandText,
                          const TestProgramGate_T& Gate = TestProgramGate_T())
{
    const std::size_t HEADER_RULE_LENGTH = 51;
    std::string text(HEADER_RULE_LENGTH, '-');
    text += "\n";
    std::string arguments;
    for (int i = 0; i < Argc && Argv[i] != nullptr; ++i)
    {
        arguments += Argv[i];
        arguments += " ";
    }
    text += arguments + "\n";
    text += "\nTest Output: \n";

    const std::string word = Argc > 1 && Argv[1] != nullptr ? Argv[1] : "";
    TestResult_T result = TEST_RESULT_UNKNOWN_PARAMETER;
    if (Gate && !Gate(&text))
    {
        result = TEST_RESULT_FAILED;
    }
    else
    {
        for (const TestCommand_T& command : Commands)
        {
            if (word != command.m_Word)
            {
                continue;
            }
            if (ArgumentCountFits(command, Argc))
            {
                result = command.m_Run(&text);
            }
            else
            {
                Controller.Message(Controller.OutputString(OUT_INCORRECT_PARAMETER_COUNT), &text, false, true);
                result = TEST_RESULT_FAILED;
            }
        }
    }
    Controller.ReportResult(text, CommandText == COMMAND_TEXT_WORD ? word : arguments, result);
    return 0;
}

#endif
