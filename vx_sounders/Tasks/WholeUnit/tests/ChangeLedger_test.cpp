// The weather's judge of stored changes (ChangeLedger.h) on orders of
// events written out, without a unit: what a start may take back, what
// the backups made after a start owe, and what eth_tx's copies that arrive
// about a start tell.

#include "ChangeLedger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

const char* const SETTINGS = "SystemSettings";

// One event the judge is told of.
enum Event_T
{
    STORED,     // the display sends the change Counter, the persisted file shows it
    SHOWN,      // the persisted file shows the change Counter (sent before) again
    BACKUPS,    // Counter backups made
    RESET,      // a display command resets the record to its defaults
    START_SHOWS,  // the database task starts; the persisted file then holds the change Counter
    COPY,         // eth_tx sends a copy of the change Counter
    // eth_tx's copy of the change Counter that arrived before the last
    // start was looked at, handed over to the judge only after that look
    COPY_BEFORE_LOOK
};

// The change counter of the unit's own defaults (no change the display sent).
const uint32_t DEFAULTS = 0;

struct Order_T
{
    Event_T m_Event;
    uint32_t m_Counter;
};

struct Case_T
{
    const char* m_Name;
    std::vector<Order_T> m_Orders;
    size_t m_Faults;
    const char* m_Invariant = weather::START_LOST_THE_SETTINGS;  // that the faults break
};

// A settings image told apart by its change counter.
weather::Image_T Settings(uint32_t Counter)
{
    weather::Image_T image(weather::SETTINGS_SIZE, '\0');
    for (unsigned int i = 0; i < 4; ++i)
    {
        image[weather::CHANGE_COUNTER + i] = static_cast<char>((Counter >> (8 * i)) & 0xFF);
    }
    return image;
}

const Case_T CASES[] = {
    // A start takes the last change back within its window; the backups
    // made after it hold what the start left, and a start then takes back
    // only the changes made since (a restart whose last backup was cut).
    {"a change taken back by a start is owed nothing by the backups after",
     {{STORED, 1}, {BACKUPS, 2}, {STORED, 2}, {START_SHOWS, 1}, {BACKUPS, 2}, {STORED, 3}, {START_SHOWS, 1}},
     0},
    // Shown again after the start took it back, the change is the unit's
    // from then on, and two backups later no start may lose it.
    {"a change shown again after a start took it back is owed from then",
     {{STORED, 1}, {BACKUPS, 2}, {STORED, 2}, {START_SHOWS, 1}, {SHOWN, 2}, {BACKUPS, 2}, {START_SHOWS, 1}},
     1},
    {"a change shown again after a start took it back is still within its window",
     {{STORED, 1}, {BACKUPS, 2}, {STORED, 2}, {START_SHOWS, 1}, {BACKUPS, 2}, {SHOWN, 2}, {START_SHOWS, 1}},
     0},
    {"a change two backups old survives a start", {{STORED, 1}, {BACKUPS, 2}, {STORED, 2}, {BACKUPS, 2}, {START_SHOWS, 1}}, 1},
    {"a change one backup old may go at a start", {{STORED, 1}, {BACKUPS, 2}, {STORED, 2}, {BACKUPS, 1}, {START_SHOWS, 1}}, 0},
    // After a reset to defaults the record is the unit's until a change
    // sent since is durable: a start that takes that change back leaves
    // the reset's records, however old the changes before the reset.
    {"a change after a durable reset may go at a start, leaving the defaults",
     {{STORED, 1}, {BACKUPS, 2}, {RESET, 0}, {SHOWN, DEFAULTS}, {BACKUPS, 2}, {STORED, 2}, {START_SHOWS, DEFAULTS}},
     0},
    {"a reset not yet durable may be undone by a start",
     {{STORED, 1}, {BACKUPS, 2}, {RESET, 0}, {SHOWN, DEFAULTS}, {BACKUPS, 1}, {START_SHOWS, 1}},
     0},
    {"a change two backups old after a reset survives a start",
     {{STORED, 1}, {BACKUPS, 2}, {RESET, 0}, {STORED, 2}, {BACKUPS, 2}, {START_SHOWS, DEFAULTS}},
     1},
    // A copy eth_tx sent while the database task started, before its
    // restore took the change back, but read by the judge after the start
    // was looked at, shows the unit before the start: the file that holds
    // what the start left is no step back from it.
    {"a copy that arrived before the start was looked at tells nothing of the unit since",
     {{STORED, 1}, {BACKUPS, 2}, {STORED, 2}, {COPY, 2}, {START_SHOWS, 1}, {COPY_BEFORE_LOOK, 2}, {SHOWN, 1}},
     0},
    // eth_tx that shows the change the start took back after the look
    // shows it stored again: a file without it has lost it.
    {"a copy that arrived after the start was looked at is the unit's",
     {{STORED, 1}, {BACKUPS, 2}, {STORED, 2}, {COPY, 2}, {START_SHOWS, 1}, {COPY, 2}, {SHOWN, 1}},
     1,
     weather::STORED_CHANGE_REPLACED},
    {"a copy that arrived before the start was looked at is no excuse for the start",
     {{STORED, 1}, {BACKUPS, 2}, {STORED, 2}, {BACKUPS, 2}, {START_SHOWS, 1}, {COPY_BEFORE_LOOK, 2}, {SHOWN, 1}},
     1},
};

TEST(ChangeLedgerTest, WhatAStartMayTakeBack)
{
    for (const Case_T& test : CASES)
    {
        SCOPED_TRACE(test.m_Name);
        weather::Faults faults(0);
        weather::ChangeLedger ledger(faults);
        unsigned int made = 0;
        // Each event a millisecond after the one before.
        weather::ChangeLedger::Clock_T::time_point now{std::chrono::hours(1)};
        weather::ChangeLedger::Clock_T::time_point lookedAt;
        for (const Order_T& order : test.m_Orders)
        {
            now += std::chrono::milliseconds(1);
            switch (order.m_Event)
            {
            case STORED:
            case SHOWN:
                if (order.m_Event == STORED)
                {
                    ledger.Sent(SETTINGS, Settings(order.m_Counter), "the change " + std::to_string(order.m_Counter));
                }
                ledger.Seen(SETTINGS, weather::ChangeLedger::FILE_CHANNEL, Settings(order.m_Counter),
                            weather::STORED_CHANGE_REPLACED);
                break;
            case RESET:
                ledger.Reset(SETTINGS);
                break;
            case BACKUPS:
                made += order.m_Counter;
                ledger.MarksPassed(made, made);
                break;
            case START_SHOWS:
                ledger.DatabaseStarts();
                lookedAt = now;
                ledger.StartSeen(SETTINGS, Settings(order.m_Counter), lookedAt);
                break;
            case COPY:
            case COPY_BEFORE_LOOK:
                ledger.Seen(SETTINGS, "eth_tx life 1", Settings(order.m_Counter), weather::STORED_CHANGE_REPLACED,
                            order.m_Event == COPY ? now : lookedAt - std::chrono::microseconds(1));
                break;
            }
        }
        EXPECT_EQ(test.m_Faults, faults.All().size());
        for (const weather::Faults::Fault_T& fault : faults.All())
        {
            EXPECT_EQ(test.m_Invariant, fault.m_Invariant) << fault.m_What;
        }
    }
}

}  // namespace
