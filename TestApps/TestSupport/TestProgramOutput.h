#ifndef TEST_PROGRAM_OUTPUT_H
#define TEST_PROGRAM_OUTPUT_H

// What a test program prints, as the tests of both programs read it: the
// result lines, the report's body and small text checks.

#include <string>
#include <vector>

namespace testprogramtest
{

const std::string PASSED = "Test Result: Test Passed.\n";
const std::string FAILED = "Test Result: Tests Failed.\n";
const std::string PERFORMED = "Test Result: Operation Performed.\n";
// The start of the unit data block that every failure report carries.
const std::string UNIT_DATA_START = "\n\n\n//////////////////////////////////\nUnit Data for bug reports: \n";

inline bool StartsWith(const std::string& Text, const std::string& Start)
{
    return Text.compare(0, Start.size(), Start) == 0;
}

inline bool EndsWith(const std::string& Text, const std::string& End)
{
    return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

inline bool Contains(const std::string& Text, const std::string& Part)
{
    return Text.find(Part) != std::string::npos;
}

inline size_t Occurrences(const std::string& Text, const std::string& Part)
{
    size_t count = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + Part.size()))
    {
        ++count;
    }
    return count;
}

// Program followed by Arguments, as main receives them (the strings must
// outlive the vector).
inline std::vector<const char*> ArgumentVector(const std::string& Program, const std::vector<std::string>& Arguments)
{
    std::vector<const char*> argv = {Program.c_str()};
    for (const std::string& argument : Arguments)
    {
        argv.push_back(argument.c_str());
    }
    return argv;
}

// The report's body of Out after the header of Program Arguments, up to its
// end (the result line); "<no header>" without the header.
inline std::string ReportBody(const std::string& Out, const std::string& Program,
                              const std::vector<std::string>& Arguments)
{
    std::string header = std::string(51, '-') + "\n" + Program + " ";
    for (const std::string& argument : Arguments)
    {
        header += argument + " ";
    }
    header += "\n\nTest Output: \n";
    const std::string::size_type start = Out.find(header);
    return start == std::string::npos ? "<no header>" : Out.substr(start + header.size());
}

}

#endif
