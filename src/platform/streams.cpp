// The four stream calls of the layer, the same on every system: each system
// gives only its way of reading and of telling the last error (system.hpp).
#include <cstdio>
#include <system_error>

#include "platform/faults.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"

namespace modemlist::platform {

std::error_code readstream(std::FILE* stream, char* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (const int error = nextfault(); error != 0) {
        return system::failure(error);
    }
    system::clearerror();
    const int descriptor = system::descriptorof(stream);
    if (descriptor < 0) {
        got = std::fread(buffer, 1, size, stream);  // a stream of the program's own, such as one in memory
        return got == 0 && std::ferror(stream) != 0 ? system::failure() : std::error_code();
    }
    const long read = system::readdescriptor(descriptor, buffer, size);
    if (read < 0) {
        return system::failure();
    }
    got = static_cast<std::size_t>(read);
    return {};
}

std::error_code writestream(std::FILE* stream, const char* bytes, std::size_t size) {
    if (const int error = nextfault(); error != 0) {
        return system::failure(error);
    }
    system::clearerror();
    return std::fwrite(bytes, 1, size, stream) != size ? system::failure() : std::error_code();
}

std::error_code flushstream(std::FILE* stream) {
    if (const int error = nextfault(); error != 0) {
        return system::failure(error);
    }
    system::clearerror();
    if (std::fflush(stream) != 0) {
        return system::failure();
    }
    // A failure the stream met before, when no call reported it.
    return std::ferror(stream) != 0 ? system::unreportedfailure() : std::error_code();
}

std::error_code closestream(std::FILE* stream) {
    system::forgetstream(stream);
    const int error = nextfault();
    system::clearerror();
    if (std::fclose(stream) != 0 || error != 0) {
        return system::failure(error);
    }
    return {};
}

}  // namespace modemlist::platform
