/*
 * Formats diagnostics, prints them to standard error and keeps the latest texts in memory. Both
 * log functions go through Emit, whose mutex guards the printing and the list together.
 */
#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

std::mutex& LogMutex()
{
    static std::mutex m;
    return m;
}

std::deque<std::string>& Recent()
{
    static std::deque<std::string> d;
    return d;
}

void Emit(const char* kind, const char* fmt, va_list ap)
{
    char buf[1024];
    // Longer text is cut to 1023 characters and the closing zero.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    std::lock_guard<std::mutex> lk(LogMutex());
    std::fprintf(stderr, "lumagen: %s: %s\n", kind, buf);
    auto& recent = Recent();
    // Errors are kept here as well, without their kind; past 256 entries the oldest goes.
    recent.emplace_back(buf);
    if (recent.size() > 256)
        recent.pop_front();
}

} // namespace

void LogWarning(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Emit("warning", fmt, ap);
    va_end(ap);
}

void LogError(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    Emit("error", fmt, ap);
    va_end(ap);
}

std::string LastWarnings()
{
    std::lock_guard<std::mutex> lk(LogMutex());
    std::string all;
    for (const auto& w : Recent()) {
        all += w;
        all += '\n';
    }
    return all;
}

void ClearWarnings()
{
    std::lock_guard<std::mutex> lk(LogMutex());
    Recent().clear();
}

void printd(const char* fmt, ...)
{
    (void)fmt;
}
