// The endpoint tables of an On/Off light for the stand-in's tests: endpoint 0 a root node
// (Descriptor, Access Control, Basic Information, General Commissioning, General
// Diagnostics, Administrator Commissioning, Operational Credentials, Group Key
// Management), endpoint 1 an On/Off light (Identify, Groups, On/Off, Descriptor).
#pragma once

namespace matter_testing {

// Installs the tables in the attribute store (before the server starts).
void InstallTestComposition();

}  // namespace matter_testing
