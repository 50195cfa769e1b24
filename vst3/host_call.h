// One host call with no exception leaving it: hosts are C ABI callers, and an
// exception through their frames ends the process.
#pragma once

namespace tevlo
{

// The body's result, or `onThrow` when the body throws.
template <typename Result, typename Body> Result guardedHostCall (Result onThrow, Body&& body) noexcept
{
    try
    {
        return body ();
    }
    catch (...)
    {
        return onThrow;
    }
}

// The start of every queryInterface: clears *obj; false, to be answered with
// kInvalidArgument, for a null id or a null out pointer.
inline bool validInterfaceQuery (const char* iid, void** obj) noexcept
{
    if (!obj)
        return false;
    *obj = nullptr;
    return iid != nullptr;
}

} // namespace tevlo
