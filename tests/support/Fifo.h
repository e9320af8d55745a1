#pragma once

#include <atomic>
#include <string>
#include <thread>

/// A FIFO at path (inside a test's own folder) for the length of a test. A reader that still opened it
/// blocking would wait for a writer for ever; a helper thread opens the writing end whenever a reader
/// waits and closes it at once, so that such an open returns, the reader sees an empty file, and the
/// test fails on what the reader reports instead of hanging.
class ScopedFifo
{
public:
    explicit ScopedFifo(const std::string& path);
    ~ScopedFifo();
    ScopedFifo(const ScopedFifo&) = delete;
    ScopedFifo& operator=(const ScopedFifo&) = delete;

    /// Whether the FIFO could be made.
    bool Made() const { return made; }

private:
    std::string path;
    bool made = false;
    std::atomic<bool> done{false};
    std::thread writer;
};
