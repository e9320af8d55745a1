/*
 * Makes a FIFO and runs a thread that briefly opens its writing end about every 5 ms, until the
 * destructor stops it.
 */
#include "support/Fifo.h"

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ScopedFifo::ScopedFifo(const std::string& path_) : path(path_)
{
    made = ::mkfifo(path.c_str(), 0600) == 0;
    if (!made)
        return;
    writer = std::thread(
        [this]
        {
            while (!done)
            {
                // Opening the writing end without blocking succeeds only while a reader has it open.
                const int descriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (descriptor >= 0)
                    ::close(descriptor);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
}

ScopedFifo::~ScopedFifo()
{
    // The thread reads path and done, so it must be joined before the members are destroyed.
    done = true;
    if (writer.joinable())
        writer.join();
    if (made)
        ::unlink(path.c_str());
}
