/*
 * Prints the line and flushes it before the assert can abort.
 */
#include "common/qt/contract_breach.h"

#include <cassert>
#include <iostream>

void report_contract_breach(std::string const& line)
{
    std::cerr << line << std::endl;
    assert(!"caller contract breached");
}
