/*
 * Reads one value of the machine-wide environment from the registry and tells three outcomes
 * apart. The default result stays when the key does not open, NotFound covers every later failure,
 * and Found comes with the text.
 */
#include "siebel/RegistryHome.h"

#include <windows.h>

#include <string.h>

#include <vector>

#include "siebel/Settings.h"

namespace siebel {

RegistryHome readRegistryHome(unsigned long bufferBytes) {
    RegistryHome home;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return home;
    home.result = RegistryHome::NotFound;
    if (bufferBytes < 2) {
        RegCloseKey(key);
        return home;
    }
    // One byte more than the caller's buffer: a value stored without its
    // terminator may fill the whole buffer and still get one.
    std::vector<char> value(bufferBytes + 1);
    DWORD size = (DWORD)bufferBytes;
    DWORD type = 0;
    LONG rc = RegQueryValueExA(key, HOME_WINDOWS, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) return home;
    bool terminated = value[size - 1] == '\0';
    size_t length = terminated ? size - 1 : size;
    // The limit leaves room for a terminator even when none was stored: with bufferBytes 10, nine
    // characters pass, ten unterminated ones do not.
    if (length > bufferBytes - 1) return home;
    home.result = RegistryHome::Found;
    home.value.assign(value.data(), length);
    // Cuts the text at its first zero byte; size still reports the stored byte count.
    home.value.resize(strnlen(home.value.c_str(), length));
    home.size = size;
    return home;
}

}  // namespace siebel
