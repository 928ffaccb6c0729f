/* What the transfer tests share: the calling task's own open of curl.library, and a
 * transfer into a string through its table. */
#ifndef TESTS_CURL_CURL_TASK_H
#define TESTS_CURL_CURL_TASK_H

#define CURL_DISABLE_DEPRECATION
#include <libraries/curl.h>

#include <functional>
#include <string>

#include <exec/exec.h>
#include <hostos/hostos.h>

/* The calling task's base of curl.library, open for the object's life. */
class CurlTask {
  public:
    CurlTask() : base_(OpenLibrary("curl.library", 0)) {}
    ~CurlTask()
    {
        if (base_ != nullptr)
            CloseLibrary(base_);
    }
    CurlTask(const CurlTask &) = delete;
    CurlTask &operator=(const CurlTask &) = delete;

    struct Library *base() const { return base_; }
    /* The instance's data base: what the entries make current. */
    APTR DataBase() const;

  private:
    struct Library *base_;
};

struct Transfer {
    CURLcode result = CURLE_OK;
    long status = 0; /* the response code */
    std::string body;
    std::string error; /* the handle's error buffer */
};

/* Runs one transfer of the URL on a fresh handle, after `configure` set its options. */
Transfer Fetch(struct Library *base, const std::string &url,
               const std::function<void(CURL *)> &configure = [](CURL *) {});

/* The write callback that appends to a std::string. */
size_t AppendToString(char *data, size_t size, size_t count, void *target);

#endif
