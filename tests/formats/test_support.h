// Helpers shared by the format tests.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "support/json_check.h"
#include "support/strict_json.h"

namespace tevlo::test::formats
{

// A heap copy of exactly the text's length with no terminator, so that a
// reader looking one byte too far trips AddressSanitizer.
class ExactBuffer
{
  public:
    explicit ExactBuffer (std::string_view text) : size_ (text.size ()), data_ (new char[text.size ()])
    {
        if (size_ != 0)
            std::memcpy (data_.get (), text.data (), size_);
    }
    const char* data () const { return data_.get (); }
    std::size_t size () const { return size_; }

  private:
    std::size_t size_;
    std::unique_ptr<char[]> data_;
};

} // namespace tevlo::test::formats
