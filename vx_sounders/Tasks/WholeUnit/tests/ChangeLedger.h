#ifndef CHANGE_LEDGER_H
#define CHANGE_LEDGER_H

// What each record the display writes (the system settings, the ping
// parameters of an index) should hold: every image it was sent, in order,
// each known as stored once the unit shows it (in the persisted file or in
// a copy eth_tx sends), or refused. The unit is looked at through channels
// (the persisted file, read by the test; each life of eth_tx); what one
// channel shows never goes back to an image older than the last it showed,
// nor older than the last image known stored when the channel began, and
// never to an image refused: the last change stored wins.
//
// A power cut (or a start of the database task, whose restore may put a
// backup over the persisted records) may take back a change stored in the
// last backup period before it: the unit's backups, every 10 s, are what
// survives a cut. A change followed by two backup marks (each a backup made,
// or one that failed) is past that window and must survive every start; a
// change taken back within it is said as a note. A change stored while the
// restore waited or backups failed must survive every start at once: the
// unit then keeps what it stored over its backups. A change a start took
// back within the window is no longer the unit's: the backups made after
// the start hold what it left, and owe that change nothing unless the unit
// shows it again (it then counts from there). What a copy shows is what
// the unit held when it arrived: a copy that arrived before a start was
// looked at, but is handed over after that look, shows the unit before the
// start (it may hold a change the start took back) and is no evidence of
// what the unit holds since. A reset to defaults by a
// display command makes a record's content the unit's to choose (defaults,
// or a backup the start restores) until the display writes it again, and
// that write is durable.

#include "WeatherFaults.h"
#include "WeatherRecords.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace weather
{

class ChangeLedger
{
public:
    // Backup marks after which a stored change must survive a start.
    static constexpr unsigned int DURABLE_AFTER_MARKS = 2;
    static constexpr size_t NONE = static_cast<size_t>(-1);
    typedef std::chrono::steady_clock Clock_T;
    // When a look that reads the unit at once (the persisted file) shows it.
    static constexpr Clock_T::time_point NOW = Clock_T::time_point::max();

    explicit ChangeLedger(Faults& Sink) : m_Faults(Sink) {}

    // ---- the display's side --------------------------------------------

    // Image is sent to Record; the entry it gets.
    size_t Sent(const std::string& Record, const Image_T& Image, const std::string& Label)
    {
        Track_T& track = m_Tracks[Record];
        track.m_Entries.push_back(Entry_T{Image, Label, false, false, 0, 0, m_RestoreWaiting});
        return track.m_Entries.size() - 1;
    }

    // The unit refused the entry (said so, or never stored it).
    void Refused(const std::string& Record, size_t Entry) { m_Tracks[Record].m_Entries.at(Entry).m_Refused = true; }

    // A display command reset Record to its defaults.
    void Reset(const std::string& Record)
    {
        Track_T& track = m_Tracks[Record];
        track.m_Unknown = true;
        track.m_UnknownFrom = track.m_Entries.size();
        track.m_ResetAtMark = m_Marks;
    }

    // The last entry known stored (NONE before the unit was first seen).
    size_t Stored(const std::string& Record) const
    {
        const auto track = m_Tracks.find(Record);
        return track == m_Tracks.end() ? NONE : track->second.m_Stored;
    }
    const Image_T& ImageOf(const std::string& Record, size_t Entry) const
    {
        return m_Tracks.at(Record).m_Entries.at(Entry).m_Image;
    }
    bool Known(const std::string& Record) const { return Stored(Record) != NONE; }
    // What the entry met when it was sent, for a fault's text ("" if nothing).
    std::string SentWhile(const std::string& Record, size_t Entry) const
    {
        return Waited(m_Tracks.at(Record).m_Entries.at(Entry));
    }
    // Whether the last change sent to Record is known stored (not refused,
    // nor waiting for the unit to show it after a reset).
    bool LastSentStored(const std::string& Record) const
    {
        const auto track = m_Tracks.find(Record);
        return track != m_Tracks.end() && !track->second.m_Unknown && !track->second.m_Entries.empty() &&
               track->second.m_Stored == track->second.m_Entries.size() - 1;
    }
    // The image the unit was last seen to hold ("" before it was seen).
    Image_T Latest(const std::string& Record) const
    {
        const auto track = m_Tracks.find(Record);
        return track == m_Tracks.end() ? Image_T() : track->second.m_Latest;
    }
    // The newest entry Channel has shown (NONE before it showed one).
    size_t Floor(const std::string& Record, const std::string& Channel) const
    {
        const auto track = m_Tracks.find(Record);
        if (track == m_Tracks.end())
        {
            return NONE;
        }
        const auto floor = track->second.m_Floors.find(Channel);
        return floor == track->second.m_Floors.end() ? NONE : floor->second;
    }

    // ---- the unit's side ----------------------------------------------------

    // Channel (a name: "the persisted file", "eth_tx life 3") shows Image
    // for Record as the unit held it at Shown (a copy's arrival); Invariant
    // names what a step back breaks. The entry it is (NONE where it tells
    // nothing of what the unit holds).
    size_t Seen(const std::string& Record, const std::string& Channel, const Image_T& Image, const char* Invariant,
                Clock_T::time_point Shown = NOW)
    {
        Track_T& track = m_Tracks[Record];
        if (Shown < track.m_StartLookedAt)
        {
            // Shown before the database task's start was looked at, and
            // handed over since: the unit before the start, which that look
            // judged.
            return NONE;
        }
        track.m_Latest = Image;
        if (track.m_Unknown)
        {
            // The unit's to choose until it shows a change sent since.
            const size_t sent = Newest(track, Image, track.m_UnknownFrom);
            if (sent == NONE)
            {
                return NONE;
            }
            track.m_Unknown = false;
            HoldsNow(track, sent);
        }
        size_t& floor = FloorOf(track, Channel);
        const size_t entry = Newest(track, Image, floor);
        if (entry != NONE)
        {
            floor = entry;
            Confirm(track, entry);
            return entry;
        }
        if (track.m_Stored == NONE)
        {
            // The unit's own choice: its defaults at the first look.
            track.m_Entries.push_back(Entry_T{Image, "as the unit made it", false, false, 0, 0, false});
            floor = track.m_Entries.size() - 1;
            Confirm(track, floor);
            return floor;
        }
        if (track.m_StartPending && Channel != FILE_CHANNEL)
        {
            // The database task is starting: its restore may have put a
            // backup in place, which the look at its start judges.
            return NONE;
        }
        const size_t older = Newest(track, Image, 0);
        m_Faults.Add(Invariant, Channel + " shows " + Record + " as " + Describe(track, older) +
                                    " where the last change stored is " + Describe(track, track.m_Stored));
        return Adopt(track, Image, older);
    }

    // ---- the database's marks and starts ------------------------------------

    // The backup marks passed so far (each a backup made, or one that
    // failed), and the backups made among them; whether the restore waits.
    void MarksPassed(unsigned int Marks, unsigned int Made)
    {
        if (Made > m_Made)
        {
            m_BackupsFail = false;
        }
        else if (Marks > m_Marks)
        {
            m_BackupsFail = true;
        }
        m_Marks = Marks;
        m_Made = Made;
    }
    void RestoreWaiting(bool Waiting) { m_RestoreWaiting = Waiting; }
    unsigned int Marks() const { return m_Marks; }
    unsigned int Made() const { return m_Made; }
    // Whether the last backup mark was a backup that failed.
    bool BackupsFail() const { return m_BackupsFail; }

    // The database task starts again (after a cut, or alone): what the
    // persisted file shows next may be a backup's. The start's first look
    // (StartSeen) is held to the durable entries.
    void DatabaseStarts()
    {
        for (auto& track : m_Tracks)
        {
            track.second.m_StartPending = true;
        }
    }

    // The persisted file as the start left it (empty: missing), read at
    // LookedAt, once the start's restore was done.
    void StartSeen(const std::string& Record, const Image_T& Image, Clock_T::time_point LookedAt)
    {
        Track_T& track = m_Tracks[Record];
        track.m_StartLookedAt = LookedAt;
        const bool pending = track.m_StartPending;
        track.m_StartPending = false;
        if (Image.empty())
        {
            return;
        }
        if (!pending || track.m_Stored == NONE)
        {
            Seen(Record, FILE_CHANNEL, Image, START_LOST_THE_SETTINGS);
            return;
        }
        const size_t durable = DurableEntry(track);
        const bool reset = track.m_ResetAtMark != NONE_MARK;
        if (track.m_Unknown || (reset && track.m_ResetAtMark + DURABLE_AFTER_MARKS > m_Marks) ||
            (reset && (durable == NONE || durable < track.m_UnknownFrom)))
        {
            // The unit's to choose: a reset not yet durable may be undone,
            // and the changes sent since one taken back while none of them
            // is durable (the reset's own records come back).
            track.m_Unknown = true;
            Seen(Record, FILE_CHANNEL, Image, START_LOST_THE_SETTINGS);
            return;
        }
        const size_t entry = Newest(track, Image, durable == NONE ? 0 : durable);
        if (entry == NONE)
        {
            const size_t older = Newest(track, Image, 0);
            m_Faults.Add(START_LOST_THE_SETTINGS,
                         "after the start the persisted " + Record + " holds " + Describe(track, older) +
                             " where the last change stored is " + Describe(track, track.m_Stored) +
                             (durable != NONE ? "; " + Describe(track, durable) + " was stored " +
                                                    std::to_string(m_Marks - track.m_Entries[durable].m_Mark) +
                                                    " backup marks before the start (" +
                                                    std::to_string(m_Made - track.m_Entries[durable].m_Made) +
                                                    " backups made since)"
                                              : std::string()));
            Adopt(track, Image, older);
            return;
        }
        if (entry < track.m_Stored)
        {
            std::printf("weather: seed %lu step %zu: note: the start took %s back from %s to %s, within the backup "
                        "window\n",
                        m_Faults.Seed(), m_Faults.Step(), Record.c_str(), Describe(track, track.m_Stored).c_str(),
                        Describe(track, entry).c_str());
        }
        // The start's choice is what the unit holds now.
        HoldsNow(track, entry);
    }

    static constexpr const char* FILE_CHANNEL = "the persisted file";

private:
    static constexpr unsigned int NONE_MARK = static_cast<unsigned int>(-1);

    struct Entry_T
    {
        Image_T m_Image;
        std::string m_Label;
        bool m_Refused;
        bool m_Confirmed;
        unsigned int m_Mark;  // the backup marks when it was first known stored
        unsigned int m_Made;  // and the backups made then
        bool m_SentWhileRestoreWaited;
        // Stored while the restore waited or backups failed: the unit keeps
        // it from then on, not from two marks on.
        bool m_KeptAtOnce = false;
    };

    struct Track_T
    {
        std::vector<Entry_T> m_Entries;
        size_t m_Stored = NONE;
        bool m_Unknown = false;
        size_t m_UnknownFrom = 0;  // the first entry sent since it became unknown
        unsigned int m_ResetAtMark = NONE_MARK;
        bool m_StartPending = false;
        Clock_T::time_point m_StartLookedAt;  // the last start's look (epoch before any)
        std::map<std::string, size_t> m_Floors;
        Image_T m_Latest;
    };

    // Image, shown where it should not be, taken as what the unit holds now
    // (as an entry of its own: Older's label, where it is an older image),
    // so that one step back is said once.
    size_t Adopt(Track_T& Track, const Image_T& Image, size_t Older)
    {
        Track.m_Entries.push_back(Entry_T{Image, Older == NONE ? "an image never sent" : Track.m_Entries[Older].m_Label,
                                          false, false, 0, 0, false});
        const size_t entry = Track.m_Entries.size() - 1;
        HoldsNow(Track, entry);
        return entry;
    }

    // Entry is what the unit holds now, whatever was known stored before;
    // every channel goes on from it.
    void HoldsNow(Track_T& Track, size_t Entry)
    {
        Forget(Track, Entry + 1);
        Track.m_Stored = Entry;
        for (auto& floor : Track.m_Floors)
        {
            floor.second = Entry;
        }
        Confirm(Track, Entry);
    }

    // The entries from From on are no longer what the unit holds (a start
    // took them back): no longer known stored, so the backups made since,
    // which hold what the unit held instead, owe them nothing. Shown again,
    // one counts as stored from then.
    static void Forget(Track_T& Track, size_t From)
    {
        for (size_t i = From; i < Track.m_Entries.size(); ++i)
        {
            Track.m_Entries[i].m_Confirmed = false;
        }
    }

    size_t& FloorOf(Track_T& Track, const std::string& Channel)
    {
        // The file is read fresh: it shows at least what is known stored.
        if (Channel == FILE_CHANNEL)
        {
            Track.m_Floors[Channel] = Track.m_Stored;
        }
        const auto found = Track.m_Floors.find(Channel);
        if (found == Track.m_Floors.end())
        {
            return Track.m_Floors[Channel] = Track.m_Stored;
        }
        return found->second;
    }

    // The newest entry from From on that holds Image and was not refused.
    static size_t Newest(const Track_T& Track, const Image_T& Image, size_t From)
    {
        const size_t from = From == NONE ? 0 : From;
        for (size_t i = Track.m_Entries.size(); i > from; --i)
        {
            const Entry_T& entry = Track.m_Entries[i - 1];
            if (!entry.m_Refused && entry.m_Image == Image)
            {
                return i - 1;
            }
        }
        return NONE;
    }

    void Confirm(Track_T& Track, size_t Entry)
    {
        Entry_T& entry = Track.m_Entries[Entry];
        if (!entry.m_Confirmed)
        {
            entry.m_Confirmed = true;
            entry.m_Mark = m_Marks;
            entry.m_Made = m_Made;
            entry.m_KeptAtOnce = m_RestoreWaiting || m_BackupsFail;
        }
        if (Track.m_Stored == NONE || Entry > Track.m_Stored)
        {
            Track.m_Stored = Entry;
        }
    }

    // The newest entry stored long enough before now to be in a backup.
    size_t DurableEntry(const Track_T& Track) const
    {
        for (size_t i = Track.m_Stored + 1; i > 0; --i)
        {
            const Entry_T& entry = Track.m_Entries[i - 1];
            if (entry.m_Confirmed && !entry.m_Refused &&
                (entry.m_KeptAtOnce || entry.m_Mark + DURABLE_AFTER_MARKS <= m_Marks))
            {
                return i - 1;
            }
        }
        return NONE;
    }

    static std::string Waited(const Entry_T& Entry)
    {
        return Entry.m_SentWhileRestoreWaited ? " (sent while the database task waited to restore a backup)" : "";
    }

    static std::string Describe(const Track_T& Track, size_t Entry)
    {
        if (Entry == NONE)
        {
            return "an image never sent";
        }
        const Entry_T& entry = Track.m_Entries[Entry];
        return entry.m_Label + " (change counter " + std::to_string(U32At(entry.m_Image, CHANGE_COUNTER)) + ")" +
               Waited(entry);
    }

    Faults& m_Faults;
    std::map<std::string, Track_T> m_Tracks;
    unsigned int m_Marks = 0;
    unsigned int m_Made = 0;
    bool m_RestoreWaiting = false;
    bool m_BackupsFail = false;  // the last mark was a backup that failed
};

}  // namespace weather

#endif
