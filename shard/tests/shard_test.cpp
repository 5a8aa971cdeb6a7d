// Shares of a list: what reads as one, which names each takes, and how
// many; "%a" from Slurm's array task id as it stands.
#include "shard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(Shard, WhatReadsAsAShare)
{
    struct Case {
        const char *text;
        const char *task_id;  // SLURM_ARRAY_TASK_ID, or nullptr
        bool read;
        long index, count;
    } cases[] = {
        {"1/1", nullptr, true, 0, 1},
        {"3/4", nullptr, true, 2, 4},
        {"1000000/1000000", nullptr, true, 999999, 1000000},
        {"%a/4", "3", true, 2, 4},
        {"%a/4", nullptr, false, 0, 0},
        {"%a/4", "x", false, 0, 0},
        {"%a/4", "5", false, 0, 0},
        {"0/4", nullptr, false, 0, 0},
        {"5/4", nullptr, false, 0, 0},
        {"1/1000001", nullptr, false, 0, 0},
        {"1/", nullptr, false, 0, 0},
        {"/4", nullptr, false, 0, 0},
        {"1/4x", nullptr, false, 0, 0},
        {"-1/4", nullptr, false, 0, 0},
        {"", nullptr, false, 0, 0},
    };
    for (const Case &c : cases) {
        if (c.task_id != nullptr)
            setenv("SLURM_ARRAY_TASK_ID", c.task_id, 1);
        else
            unsetenv("SLURM_ARRAY_TASK_ID");
        struct shard shard = {0, 0};
        const char *why = nullptr;
        int result = shard_parse(c.text, &shard, &why);
        EXPECT_EQ(result == 0, c.read) << c.text;
        if (c.read) {
            EXPECT_EQ(shard.index, c.index) << c.text;
            EXPECT_EQ(shard.count, c.count) << c.text;
        } else {
            EXPECT_NE(why, nullptr) << c.text;
        }
    }
    unsetenv("SLURM_ARRAY_TASK_ID");
}

// Share K of N takes positions K-1, K-1+N, ...: disjoint, covering, and
// counted without reading the list.
TEST(Shard, SharesAreDisjointCoverAndAreCounted)
{
    for (long count : {1L, 2L, 3L, 7L}) {
        for (long total : {0L, 1L, 6L, 10L, 23L}) {
            std::vector<int> takers(static_cast<size_t>(total), 0);
            for (long index = 0; index < count; ++index) {
                struct shard shard = {index, count};
                long taken = 0;
                for (long position = 0; position < total; ++position)
                    if (shard_takes(&shard, static_cast<unsigned long long>(position))) {
                        ++takers[static_cast<size_t>(position)];
                        ++taken;
                    }
                EXPECT_EQ(shard_share_of(&shard, total), taken)
                    << "share " << index + 1 << "/" << count << " of " << total;
            }
            for (int takers_of_one : takers)
                EXPECT_EQ(takers_of_one, 1);
        }
    }
    struct shard whole = {0, 0};  // no --shard: the whole list
    EXPECT_TRUE(shard_takes(&whole, 12345));
    EXPECT_EQ(shard_share_of(&whole, 42), 42);
    EXPECT_EQ(shard_share_of(&whole, -1), -1);  // a list whose length is not known
}

} // namespace
