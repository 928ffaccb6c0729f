/* example_curl's progress line: at most one redraw per interval however often libcurl
 * reports, and the last figures on show at the end. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "progress_line.h"

namespace {

struct Report {
    uint64_t milliseconds;
    int64_t total, now;
};

/* What the line writes for these reports and the end. */
std::string Draw(const std::vector<Report> &reports)
{
    char *text = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&text, &length);
    {
        ProgressLine line(out);
        for (const Report &report : reports)
            line.Update(report.milliseconds, report.total, report.now);
        line.Finish();
    }
    fclose(out);
    std::string written(text, length);
    free(text);
    return written;
}

/* n reports spread evenly over the milliseconds, the transfer growing to total. */
std::vector<Report> Spread(int n, uint64_t milliseconds, int64_t total, int64_t size)
{
    std::vector<Report> reports;
    for (int i = 0; i < n; ++i)
        reports.push_back({milliseconds * i / (n - 1), total, size * i / (n - 1)});
    return reports;
}

TEST(ProgressLine, RedrawsAtMostEveryIntervalAndShowsTheLastFiguresAtTheEnd)
{
    const int64_t size = 200 * 1024 * 1024;
    struct Case {
        const char *name;
        std::vector<Report> reports;
        long redraws;
        std::string end;
    } cases[] = {
        /* what libcurl reported for a 200 MB file:// fetch: 4 redraws and the last one */
        {"fast", Spread(12212, 380, size, size), 5, "\r  100%  209715200 of 209715200 bytes\n"},
        {"slow: every report is shown, the last one once", Spread(5, 1000, 1000, 1000), 5,
         "\r  100%  1000 of 1000 bytes\n"},
        {"size not known", Spread(50, 49, 0, 4096), 2, "\r  4096 bytes\n"},
        {"no report", {}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = Draw(c.reports);
        EXPECT_EQ(std::count(written.begin(), written.end(), '\r'), c.redraws);
        ASSERT_GE(written.size(), c.end.size());
        EXPECT_EQ(written.substr(written.size() - c.end.size()), c.end);
        if (c.end.empty()) {
            EXPECT_EQ(written, "");
        }
    }
}

} // namespace
