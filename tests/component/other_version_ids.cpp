// The component's identifiers as a module built against an earlier contract has them: its
// interface id ends in that version, so the one the program asks for is not among its answers.
#include "component/deflater.h"

const CLSID CLSID_Deflater = {0x8a8870a4, 0x34bb, 0x4f23, {0xbc, 0x98, 0xd8, 0x20, 0x33, 0xac, 0x37, 0x2c}};

const IID IID_IDeflater = {
    0x0c58454c, 0x7aab, 0x4268, {0xb9, 0x70, 0x5d, 0x15, 0x6c, 0x09, 0xc7, WEMBLE_OTHER_CONTRACT_VERSION}};
