// The conversion run: files, the record loop and the modem list writer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace modemlist {

struct Stream;

// A file could not be opened, read, written or closed; what() is the whole
// message for the user.
class FileFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One conversion: the exit status, 0 (complete), 1 (a file failed) or 2
// (modems.dat written, part of the descriptor left out).
int main(int argc, char* argv[]);
void openfiles(std::int16_t FileNumber);
void closefiles(std::int16_t FileNumber);
// Closes what a failed run left open and removes its unfinished list.
void abandonfiles();

// Record loop: returns the number of modems converted.
std::int16_t DSCtoTXTconversion();
std::int16_t parser(std::int16_t DSCchars, int code, std::int16_t index, std::int16_t chars);

// Fills the read-ahead of `input` anew; false when the file has ended.
bool refill(Stream& input);
// Next byte of the descriptor file (0 to 255), or -1 once it has ended.
int readbyte();
// Passes over up to `count` bytes of the descriptor file.
void skipbytes(int count);

int lineprefix(std::int16_t index);
void PrintField(std::int16_t index);
void PrintModemName(std::int16_t index);
// Writes the low 8 bits of `code` to the modem list, a line feed as CR LF.
void writebyte(int code);

// Shows a warning or failure on standard error, after what standard output holds.
void tellproblem(const std::string& text);
std::string formatted(const char* format, const char* name, const char* detail);

}  // namespace modemlist
