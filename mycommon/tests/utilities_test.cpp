/*
 * Google Test checks of the 3x3 interpolation, the Gaussian noise and the two timing calls. Each
 * interp case table is worked by hand from the overlap weights. The noise is judged by sample
 * statistics over a fixed seed and by how many generator numbers one call uses. The sleeps are
 * timed with mclock itself, so a fault in mclock shows in the sleep tests too.
 */
#include "mycommon.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <cmath>
#include <cstdlib>

namespace {

TEST(Interp, SamplesAlongXAndY)
{
    double grid[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            grid[i][j] = 10 * i + j;
    // The same grid through a const reference, so interp is seen taking both a mutable and a
    // read-only 3x3 array.
    const double(&read_only)[3][3] = grid;
    struct Case { double x, y, expected; };
    // For (1.25, 0.75) the weights are 0.75 and 0.25 along x and 0.25 and 0.75 along y, so
    // 10(0.1875) + 11(0.5625) + 20(0.0625) + 21(0.1875) = 13.25; a point a whole cell outside, or
    // NaN, which fails every comparison, gives 0.
    const Case cases[] = {
        {1, 1, 11}, {0.5, 0, 5}, {1.25, 0.75, 13.25}, {2, 0, 20}, {0, 2, 2},
        {3, 1, 0}, {-1, 0, 0}, {NAN, 1, 0},
    };
    for (const Case &c : cases) {
        EXPECT_NEAR(interp(grid, c.x, c.y), c.expected, 1e-12) << c.x << "," << c.y;
        EXPECT_NEAR(interp(read_only, c.x, c.y), c.expected, 1e-12) << c.x << "," << c.y;
    }
}

// A flat array of 9, row after row, goes in through a cast.
TEST(Interp, FlatArrayThroughACast)
{
    const double flat[9] = {0, 1, 2, 10, 11, 12, 20, 21, 22};
    // A 3x3 array is laid out row after row, so the cast reads flat[3*i + j] as grid[i][j].
    EXPECT_NEAR(interp(reinterpret_cast<const double(*)[3]>(flat), 1.25, 0.75), 13.25, 1e-12);
}

TEST(Interp, ConstantGridFadesOutsideTheSquare)
{
    const double ones[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    struct Case { double x, y, expected; };
    // With all ones the result is the part of the unit square around the point that lies over the
    // grid: at (-0.5, 1) a half, at (2.5, 2.5) a quarter.
    const Case cases[] = {
        {1, 1, 1}, {0.5, 0, 1}, {1.25, 0.75, 1}, {0.1, 1.9, 1}, {-0.5, 1, 0.5},
        {2.5, 2.5, 0.25}, {3, 1, 0}, {-1, 0, 0}, {1, NAN, 0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(interp(ones, c.x, c.y), c.expected, 1e-12) << c.x << "," << c.y;
}

TEST(GaussNoise, SeededStatisticsAndTwoDrawsPerCall)
{
    std::srand(2024);
    const int draws = 200000;
    double sum = 0, sum_sq = 0;
    for (int i = 0; i < draws; ++i) {
        double g = gauss_noise(10.0, 2.0);
        ASSERT_TRUE(std::isfinite(g));
        sum += g;
        sum_sq += g * g;
    }
    double mean = sum / draws;
    double sd = std::sqrt(sum_sq / draws - mean * mean);
    // 200000 draws of sigma 2 give the mean a standard error near 0.0045, so 0.03 is several of
    // them wide.
    EXPECT_NEAR(mean, 10.0, 0.03);
    EXPECT_NEAR(sd, 2.0, 0.03);

    // one call consumes exactly two numbers of the generator
    std::srand(99);
    std::rand();
    std::rand();
    int third = std::rand();
    // The third number after seeding 99 must be the first one rand returns after a single
    // gauss_noise call, which shows the call drew exactly two.
    std::srand(99);
    gauss_noise(0, 1);
    EXPECT_EQ(std::rand(), third);
}

// Installed with zero flags, so no SA_RESTART: each SIGALRM interrupts the sleep with EINTR
// instead of ending the process.
void ignore_alarm(int) {}

TEST(Timing, MsleepSleepsAtLeastTheRequest)
{
    for (double ms : {100.0, 1.5, 0.1}) {
        double start = mclock();
        EXPECT_EQ(msleep(ms), 0);
        EXPECT_GE(mclock() - start, ms / 1000.0) << ms;
    }
    // Zero, negative and NaN all fail msleep's milliseconds > 0 test and return at once.
    for (double ms : {0.0, -5.0, static_cast<double>(NAN)}) {
        double start = mclock();
        EXPECT_EQ(msleep(ms), 0);
        EXPECT_LT(mclock() - start, 0.5);  // no sleep: well under any requested one
    }
}

// A signal every millisecond keeps interrupting the sleep; it must still
// end, neither early nor much late.
TEST(Timing, MsleepResumesAfterSignals)
{
    struct sigaction action = {};
    action.sa_handler = ignore_alarm;
    sigemptyset(&action.sa_mask);
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    // A 1000-microsecond first shot and repeat, about 300 signals during the 300 ms sleep.
    struct itimerval every_ms = {{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);
    double start = mclock();
    msleep(300);
    double elapsed = mclock() - start;
    struct itimerval off = {};
    // The timer is stopped and the old handler put back before the checks run.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GE(elapsed, 0.3);
    EXPECT_LT(elapsed, 3.0);
}

TEST(Timing, MclockIsMonotonicSeconds)
{
    double a = mclock();
    double b = mclock();
    EXPECT_GE(b, a);
    // The monotonic clock counts from an unspecified start, taken here to be past zero seconds.
    EXPECT_GT(a, 0.0);
}

} // namespace
