// One trojan link from outside, read, converted and stored as a server.
#include <cstdint>

#include "v2ray_link_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return v2rayFuzzOneLink("trojan", data, size);
}
