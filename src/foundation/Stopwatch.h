#pragma once

#include <chrono>

/// Time since it was made, on the steady clock: what the step's scheduling weighs its tasks and sites by.
class Stopwatch
{
public:
    Stopwatch() : start(std::chrono::steady_clock::now()) {}

    /// Microseconds since it was made.
    double Micros() const
    {
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }

private:
    std::chrono::steady_clock::time_point start;
};
