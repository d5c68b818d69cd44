#include "cleaning/redundant_at.hpp"

#include "cleaning/cleaning.hpp"

namespace modemlist {

int StripinvalidAT(std::int16_t index) {
    if (cleaningobserver != nullptr) [[unlikely]] {
        return told(removeinnerAT<true>, index);
    }
    return removeinnerAT<false>(index);
}

}  // namespace modemlist
