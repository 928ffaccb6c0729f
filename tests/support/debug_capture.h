/* Captures what reaches the debug channel while it is in scope, piece by piece. */
#ifndef TESTS_SUPPORT_DEBUG_CAPTURE_H
#define TESTS_SUPPORT_DEBUG_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include <hostos/hostos.h>

/* Keep one alive at a time: the constructor replaces the current sink, and the destructor clears
   it without restoring an earlier one. The sink holds `this`, so the object must stay where it is. */
class DebugCapture {
  public:
    DebugCapture() { HostSetDebugSink(&DebugCapture::Receive, this); }
    ~DebugCapture() { HostSetDebugSink(nullptr, nullptr); }
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

    std::vector<std::string> Pieces()
    {
        /* The lock lets a test read while another thread is still writing. */
        std::lock_guard<std::mutex> hold(lock_);
        return pieces_;
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::string all;
        for (const std::string &piece : pieces_)
            all += piece;
        return all;
    }

  private:
    /* Static so that it can serve as a plain callback; `data` brings the object back. */
    static void Receive(const char *text, size_t length, void *data)
    {
        auto *self = static_cast<DebugCapture *>(data);
        std::lock_guard<std::mutex> hold(self->lock_);
        self->pieces_.emplace_back(text, length);
    }

    std::mutex lock_;
    std::vector<std::string> pieces_;
};

#endif
