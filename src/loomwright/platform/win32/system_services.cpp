#include "loomwright/platform/win32/system_services.h"

#include <wincrypt.h>
#include <winver.h>
#include <mmdeviceapi.h>
#include <endpointvolume.h>

#include "loomwright/platform/win32/com_apartment.h"
#include "loomwright/platform/win32/win32_util.h"

namespace loomwright::platform::win32 {

namespace {

std::vector<std::uint8_t> take_blob(DATA_BLOB& blob) {
    std::vector<std::uint8_t> out(blob.pbData, blob.pbData + blob.cbData);
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return out;
}

DATA_BLOB blob_of(const std::vector<std::uint8_t>& bytes) {
    static BYTE empty = 0;  // some implementations refuse a null pointer even for zero bytes
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = bytes.empty() ? &empty : const_cast<BYTE*>(bytes.data());
    return blob;
}

}  // namespace

std::vector<std::uint8_t> protect_data(const std::vector<std::uint8_t>& plain) {
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw_last_error("CryptProtectData");
    return take_blob(out);
}

std::vector<std::uint8_t> unprotect_data(const std::vector<std::uint8_t>& sealed) {
    DATA_BLOB in = blob_of(sealed);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw_last_error("CryptUnprotectData");
    return take_blob(out);
}

std::optional<std::string> registry_string(HKEY root, const std::string& subkey, const std::string& value) {
    const std::wstring key = widen(subkey);
    const std::wstring name = widen(value);
    // RRF_RT_REG_EXPAND_SZ is only valid together with RRF_NOEXPAND: values come back as stored.
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    for (int attempt = 0; attempt < 3; ++attempt) {  // the value may grow between the two calls
        DWORD size = 0;
        LSTATUS rc = RegGetValueW(root, key.c_str(), name.c_str(), flags, nullptr, nullptr, &size);
        if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return std::nullopt;
        if (rc != ERROR_SUCCESS) throw Failure(win32_error_message("RegGetValueW " + subkey + "\\" + value, rc), rc);
        std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        rc = RegGetValueW(root, key.c_str(), name.c_str(), flags, nullptr, buffer.data(), &size);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return std::nullopt;
        if (rc != ERROR_SUCCESS) throw Failure(win32_error_message("RegGetValueW " + subkey + "\\" + value, rc), rc);
        buffer.resize(wcsnlen(buffer.c_str(), size / sizeof(wchar_t)));
        return narrow(buffer);
    }
    throw Failure(win32_error_message("RegGetValueW " + subkey + "\\" + value, ERROR_MORE_DATA), ERROR_MORE_DATA);
}

std::optional<std::array<std::uint16_t, 4>> file_version(const std::string& path) {
    const std::wstring wide = widen(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
    if (size == 0) {
        const DWORD code = GetLastError();
        if (code == ERROR_RESOURCE_DATA_NOT_FOUND || code == ERROR_RESOURCE_TYPE_NOT_FOUND ||
            code == ERROR_RESOURCE_NAME_NOT_FOUND)
            return std::nullopt;
        throw Failure(win32_error_message("GetFileVersionInfoSizeW " + path, code), static_cast<long>(code));
    }
    std::vector<std::uint8_t> data(size);
    if (!GetFileVersionInfoW(wide.c_str(), 0, size, data.data())) throw_last_error("GetFileVersionInfoW " + path);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != 0xFEEF04BD)
        return std::nullopt;
    return std::array<std::uint16_t, 4>{HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                                        HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS)};
}

std::uint32_t set_execution_state(std::uint32_t flags) {
    const EXECUTION_STATE previous = SetThreadExecutionState(static_cast<EXECUTION_STATE>(flags));
    if (previous == 0) throw_last_error("SetThreadExecutionState");
    return previous;
}

namespace {

ComPtr<IAudioEndpointVolume> default_endpoint_volume() {
    ComPtr<IMMDeviceEnumerator> devices;
    check_hr(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(devices.put())),
             "CoCreateInstance(MMDeviceEnumerator)");
    ComPtr<IMMDevice> device;
    check_hr(devices->GetDefaultAudioEndpoint(eRender, eConsole, device.put()), "GetDefaultAudioEndpoint");
    ComPtr<IAudioEndpointVolume> volume;
    check_hr(device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                              reinterpret_cast<void**>(volume.put())),
             "IMMDevice::Activate(IAudioEndpointVolume)");
    return volume;
}

}  // namespace

float master_volume() {
    ComScope com;
    float level = 0;
    check_hr(default_endpoint_volume()->GetMasterVolumeLevelScalar(&level), "GetMasterVolumeLevelScalar");
    return level;
}

void set_master_volume(float level, bool unmute) {
    ComScope com;
    ComPtr<IAudioEndpointVolume> volume = default_endpoint_volume();
    if (unmute) {
        BOOL muted = FALSE;
        check_hr(volume->GetMute(&muted), "IAudioEndpointVolume::GetMute");
        if (muted) check_hr(volume->SetMute(FALSE, nullptr), "IAudioEndpointVolume::SetMute");
    }
    check_hr(volume->SetMasterVolumeLevelScalar(level, nullptr), "SetMasterVolumeLevelScalar");
}

}  // namespace loomwright::platform::win32
