#ifndef LIVE_REPLACEMENT_H
#define LIVE_REPLACEMENT_H

#include <sys/types.h>

#include <string>

namespace vxtest
{

// A replacement of a file under way in a process of its own: the child
// begins it and writes the new content into its temporary, then waits;
// Finish lets it commit. For a test of what a directory's owner does at its
// start beside a writer that is still at work (the writer's temporary must
// stay, and its commit then succeed).
class LiveReplacement
{
public:
    LiveReplacement(const std::string& Path, const std::string& Content);
    // Finishes the child, if the test did not.
    ~LiveReplacement();
    LiveReplacement(const LiveReplacement&) = delete;
    LiveReplacement& operator=(const LiveReplacement&) = delete;

    // The temporary being written (empty when the child could not begin).
    const std::string& Temporary() const { return m_Temporary; }
    // Lets the child commit; true when the file was then put in place.
    bool Finish();

private:
    pid_t m_Child = -1;
    int m_Tell = -1;
    std::string m_Temporary;
};

}

#endif
