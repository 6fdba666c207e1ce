// results.cpp - the result codes of orv_k5216A.h and the tool's errors.
#include "results.h"

#include "orv_k5216A.h"


namespace k5216a_tool {

namespace {

// Turns the library's integer result codes into names, explanations and exceptions. Callers pass a
// library call's result through check, which hands back a usable value or throws a LibraryError;
// its text comes from describe_result, which finds the code with find_result. The table is
// constant, so the pointers handed out stay valid for the whole run.
constexpr ResultCode kResults[] = {
    {ORV_K5216A_OK, "ORV_K5216A_OK", "success"},
    {ORV_K5216A_ERR_NOT_MODULE, "ORV_K5216A_ERR_NOT_MODULE",
     "the slot does not hold a k5216A module (its identity register is not 8)"},
    {ORV_K5216A_ERR_ARGUMENT, "ORV_K5216A_ERR_ARGUMENT",
     "a slot, channel, code or length lies outside its table; the call did nothing"},
    {ORV_K5216A_ERR_EEPROM_WRITE, "ORV_K5216A_ERR_EEPROM_WRITE",
     "the EEPROM did not take a write (no acknowledge, or its write cycle outlasted the polls); the word may be "
     "unwritten"},
    {ORV_K5216A_ERR_SCAN_RUNNING, "ORV_K5216A_ERR_SCAN_RUNNING",
     "a scan runs on the slot: the polled read was refused, since its word could be a scan sample"},
    {ORV_K5216A_ERR_NO_DATA, "ORV_K5216A_ERR_NO_DATA",
     "no sample came within the library's polls, or the FIFO is empty"},
    {ORV_K5216A_ERR_OVERFLOW, "ORV_K5216A_ERR_OVERFLOW",
     "the module's FIFO overflowed and the scan has been stopped; samples were lost"},
    {ORV_K5216A_ERR_BLOCK_PENDING, "ORV_K5216A_ERR_BLOCK_PENDING",
     "the FIFO holds fewer samples than the requested block"},
    {ORV_K5216A_ERR_ATTACH, "ORV_K5216A_ERR_ATTACH",
     "the host refused to attach the slot's interrupt handler"},
};

}  // namespace

const ResultCode *find_result(int code)
{
    for (const ResultCode &r : kResults)
        if (r.code == code)
            return &r;
    return nullptr;
}

std::string describe_result(int code)
{
    const ResultCode *r = find_result(code);
    // A code outside the table still gets a text with its number, so a LibraryError can be built
    // for any code.
    if (!r)
        return "unknown result code " + std::to_string(code);
    return std::string(r->name) + " (" + std::to_string(code) + "): " + r->meaning;
}

// The text is fixed here, and the number is kept beside it so that a handler can tell failures
// apart without reading the message.
LibraryError::LibraryError(const std::string &operation, int code)
    : std::runtime_error(operation + ": " + describe_result(code)), code_(code)
{
}

int check(const char *operation, int code)
{
    // Zero and positive values pass through, so a call that returns a quantity can be wrapped in
    // place.
    if (code < 0)
        throw LibraryError(operation, code);
    return code;
}

}  // namespace k5216a_tool
