#pragma once

#include <string>

// A breached caller contract: the caller does nothing further. Writes the line to the error
// stream and stops debug builds.
void report_contract_breach(std::string const& line);
