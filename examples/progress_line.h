/* example_curl's progress line: libcurl reports progress many thousand times a second on
 * a fast transfer, so the line is redrawn at most every kRedrawInterval milliseconds,
 * and once more at the end with the last figures if they are not on show yet. */
#ifndef EXAMPLES_PROGRESS_LINE_H
#define EXAMPLES_PROGRESS_LINE_H

#include <stdint.h>
#include <stdio.h>

class ProgressLine {
  public:
    static constexpr uint64_t kRedrawInterval = 100; /* milliseconds */

    explicit ProgressLine(FILE *out) : out_(out) {}

    /* A report of the transfer (total 0: not known) at a time in milliseconds. */
    void Update(uint64_t milliseconds, int64_t total, int64_t now)
    {
        total_ = total;
        now_ = now;
        if (drawn_ && milliseconds - drawnAt_ < kRedrawInterval)
            return;
        drawnAt_ = milliseconds;
        Draw();
    }

    /* The transfer is over: the last figures, then the end of the line. */
    void Finish()
    {
        if (!drawn_)
            return;
        if (total_ != drawnTotal_ || now_ != drawnNow_)
            Draw();
        fputc('\n', out_);
    }

  private:
    void Draw()
    {
        if (total_ > 0)
            fprintf(out_, "\r  %3d%%  %lld of %lld bytes", (int)(now_ * 100 / total_), (long long)now_,
                    (long long)total_);
        else
            fprintf(out_, "\r  %lld bytes", (long long)now_);
        drawn_ = true;
        drawnTotal_ = total_;
        drawnNow_ = now_;
    }

    FILE *out_;
    bool drawn_ = false;
    uint64_t drawnAt_ = 0;
    int64_t total_ = 0, now_ = 0;
    int64_t drawnTotal_ = 0, drawnNow_ = 0;
};

#endif
