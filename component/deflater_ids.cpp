// The component's identifiers, shared by the program and the module.
#include "component/deflater.h"

const CLSID CLSID_Deflater = {0x8a8870a4, 0x34bb, 0x4f23, {0xbc, 0x98, 0xd8, 0x20, 0x33, 0xac, 0x37, 0x2c}};

// The last byte is the contract version: another version is another interface.
const IID IID_IDeflater = {
    0x0c58454c, 0x7aab, 0x4268, {0xb9, 0x70, 0x5d, 0x15, 0x6c, 0x09, 0xc7, kDeflaterContractVersion}};
