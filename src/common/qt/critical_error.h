#pragma once

#include <stdexcept>

// A state the application cannot continue from. Its text is an already translated
// user message in UTF-8; only the top-level event dispatch and the entry point catch it.
class critical_error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
