// The counter of faultable calls of a test build; see faults.hpp.
#include "platform/faults.hpp"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace modemlist::platform {

namespace {

struct Request {
    bool read = false;   // the environment has been asked
    bool count = false;  // tell the count at the end
    int from = 0;        // the call that fails first; 0 for none
    bool onward = false; // and every later one
    bool hold = false;   // the run stops before that call instead, until it is let go
    int error = 0;
};

#ifdef SIGSTOP
constexpr std::string_view Hold = "hold";
#endif

Request request;
int calls = 0;

bool parsed(std::string_view text, Request& into) {
    into = Request{};
    into.read = true;
    if (text.empty()) {
        return true;
    }
    if (text == "count") {
        into.count = true;
        return true;
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string_view number = text.substr(0, colon);
    if (!number.empty() && number.back() == '+') {
        into.onward = true;
        number.remove_suffix(1);
    }
    const auto [end, problem] = std::from_chars(number.data(), number.data() + number.size(), into.from);
    const bool whole = problem == std::errc() && end == number.data() + number.size() && into.from >= 1;
#ifdef SIGSTOP
    if (text.substr(colon + 1) == Hold) {
        into.hold = true;
        return whole && !into.onward;
    }
#endif
    into.error = errornamed(text.substr(colon + 1));
    return whole && into.error != 0;
}

// The request, read from the environment at the first call.
const Request& current() {
    if (!request.read) {
        const char* text = std::getenv("MODEMLIST_FAULT");
        if (!parsed(text != nullptr ? text : "", request)) {
            std::fprintf(stderr, "MODEMLIST_FAULT=%s is not N:ERROR, N+:ERROR, N:hold or count\n", text);
            std::exit(125);
        }
    }
    return request;
}

}  // namespace

bool askfault(std::string_view text) {
    calls = 0;
    return parsed(text, request);
}

int nextfault() {
    const Request& asked = current();
    ++calls;
#ifdef SIGSTOP
    if (asked.hold && calls == asked.from) {
        // Stopped as a whole, so that whoever waits for the stop (waitpid
        // with WUNTRACED) knows the run is held here, and SIGCONT goes on.
        std::raise(SIGSTOP);
        return 0;
    }
#endif
    const bool fails = asked.from != 0 && (calls == asked.from || (asked.onward && calls > asked.from));
    return fails ? asked.error : 0;
}

int faultcount() { return calls; }

void tellfaultcount() {
    if (current().count) {
        std::fprintf(stderr, "faultable calls: %d\n", calls);
        std::fflush(stderr);
    }
}

}  // namespace modemlist::platform
