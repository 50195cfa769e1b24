// Hand-over of CC map copies from one editing thread to one reading thread
// without locks. A retired copy is freed only once the reading side has
// advanced the epoch twice past its retirement.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "cc_map.h"

namespace tevlo
{

class CcMapStore
{
  public:
    struct Retired
    {
        CcMap* map;
        std::uint64_t epoch;
    };

    CcMapStore ();
    ~CcMapStore ();
    CcMapStore (const CcMapStore&) = delete;
    CcMapStore& operator= (const CcMapStore&) = delete;

    // Writer side. False, with nothing changed, when no copy could be made.
    bool publish (const CcMap& map);
    // Writer side: frees the retired copies the reader can no longer hold.
    void collect ();

    // Reader side.
    const CcMap* acquire () const { return current.load (std::memory_order_acquire); }
    void advanceEpoch () { epoch.fetch_add (1, std::memory_order_acq_rel); }

    CcMap builtIn;
    std::atomic<CcMap*> current;
    std::atomic<std::uint64_t> epoch{0};
    std::atomic<std::uint8_t> changed{0};
    std::vector<Retired> retired;

  private:
    void reclaim ();
};

} // namespace tevlo
