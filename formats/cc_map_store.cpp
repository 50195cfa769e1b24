/*
 * Publishes map copies by swapping one atomic pointer, which the reader loads without waiting.
 * Replaced copies queue with the epoch of their retirement, and the writer frees them from publish
 * or collect.
 */
#include "cc_map_store.h"

#include <new>

namespace tevlo
{

CcMapStore::CcMapStore () : current (&builtIn) {}

// Frees without looking at the epoch, so the reader must be finished by now.
CcMapStore::~CcMapStore ()
{
    for (const Retired& r : retired)
        delete r.map;
    CcMap* cur = current.load (std::memory_order_acquire);
    if (cur != &builtIn)
        delete cur;
}

bool CcMapStore::publish (const CcMap& map)
{
    CcMap* copy = new (std::nothrow) CcMap (map);
    if (copy == nullptr)
        return false;
    // Reserve first so that retiring the old copy cannot fail after the swap.
    try
    {
        retired.reserve (retired.size () + 1);
    }
    catch (...)
    {
        delete copy;
        return false;
    }
    CcMap* old = current.exchange (copy, std::memory_order_seq_cst);
    // The built-in map is a member, so it must never reach delete.
    if (old != &builtIn)
        retired.push_back ({old, epoch.load (std::memory_order_acquire)});
    reclaim ();
    changed.store (1, std::memory_order_release);
    return true;
}

void CcMapStore::collect ()
{
    reclaim ();
}

void CcMapStore::reclaim ()
{
    const std::uint64_t now = epoch.load (std::memory_order_acquire);
    std::size_t keep = 0;
    // A copy retired at epoch 5 goes once the epoch reaches 7; survivors move down in order.
    for (std::size_t i = 0; i < retired.size (); ++i)
        if (retired[i].epoch + 2 <= now)
            delete retired[i].map;
        else
            retired[keep++] = retired[i];
    retired.resize (keep);
}

} // namespace tevlo
