/* The transfer tests' helpers. */
#include "curl_task.h"

#include "../../curl/library.h"

using namespace curllib;

// The cast reaches a field of the library's own base structure, which the public one does not
// have. The base must be open, so callers test base() for null first.
APTR CurlTask::DataBase() const { return reinterpret_cast<const struct LibBase *>(base_)->DataSeg; }

size_t AppendToString(char *data, size_t size, size_t count, void *target)
{
    static_cast<std::string *>(target)->append(data, size * count);
    return size * count;
}

Transfer Fetch(struct Library *base, const std::string &url, const std::function<void(CURL *)> &configure)
{
    Transfer transfer;
    CURL *handle = curl_easy_init(base);
    if (handle == nullptr) {
        transfer.result = CURLE_FAILED_INIT;
        return transfer;
    }
    // Starts empty, so a transfer without an error message reports "". The handle keeps only the
    // pointer, so the array has to outlive curl_easy_cleanup.
    char error[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(base, handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(base, handle, CURLOPT_WRITEFUNCTION, AppendToString);
    curl_easy_setopt(base, handle, CURLOPT_WRITEDATA, &transfer.body);
    curl_easy_setopt(base, handle, CURLOPT_ERRORBUFFER, error);
    // Runs after the defaults above, so the caller can replace them.
    configure(handle);
    transfer.result = curl_easy_perform(base, handle);
    curl_easy_getinfo(base, handle, CURLINFO_RESPONSE_CODE, &transfer.status);
    transfer.error = error;
    curl_easy_cleanup(base, handle);
    return transfer;
}
