// A stand-in for the programs the gateway starts (mail programs, the
// browser): appends its argument vector to the file named by
// PELMO_ARGV_RECORD, one argument a line and "--end--" after the last.
// With PELMO_ARGV_STAY set it stays until a signal ends it (at most 120 s);
// with PELMO_ARGV_STAY_MS it stays that many milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (const char* record = std::getenv("PELMO_ARGV_RECORD")) {
        if (FILE* f = std::fopen(record, "a")) {
            for (int i = 0; i < argc; ++i)
                std::fprintf(f, "%s\n", argv[i]);
            std::fprintf(f, "--end--\n");
            std::fclose(f);
        }
    }
    if (const char* ms = std::getenv("PELMO_ARGV_STAY_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
        return 0;
    }
    if (std::getenv("PELMO_ARGV_STAY")) {
        for (int i = 0; i < 1200; ++i)
            ::usleep(100000);
    }
    return 0;
}
