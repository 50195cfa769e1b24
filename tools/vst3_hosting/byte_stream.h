// An IBStream over bytes the host owns, for component and controller state.
#pragma once

#include "base/source/fobject.h"
#include "pluginterfaces/base/ibstream.h"

#include <cstdint>
#include <vector>

namespace tevlo::hosting
{

// Reference-counted through FObject, so a plug-in may hold on to the stream; keep it in an IPtr
// rather than on the stack.
class ByteStream : public Steinberg::FObject, public Steinberg::IBStream, public Steinberg::ISizeableStream
{
  public:
    ByteStream () = default;
    explicit ByteStream (std::vector<std::uint8_t> bytes) : bytes_ (std::move (bytes)) {}

    // Refers to the live storage: later writes show through it, and it must not outlive the
    // stream.
    const std::vector<std::uint8_t>& bytes () const { return bytes_; }
    // Needed between writing and reading the same stream, since a write leaves the cursor behind
    // its last byte.
    void rewind () { cursor_ = 0; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes,
                                         Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode,
                                        Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override;

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override;
    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64 size) override;

    // Both interfaces bring their own reference-counting methods; these macros route them to
    // FObject's single count and let queryInterface find either one.
    OBJ_METHODS (ByteStream, Steinberg::FObject)
    REFCOUNT_METHODS (Steinberg::FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE (Steinberg::IBStream)
    DEF_INTERFACE (Steinberg::ISizeableStream)
    END_DEFINE_INTERFACES (Steinberg::FObject)

  private:
    std::vector<std::uint8_t> bytes_;
    // Offset from the start of bytes_, which may lie beyond its size.
    std::int64_t cursor_ = 0;
};

} // namespace tevlo::hosting
