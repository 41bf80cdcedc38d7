// The stand-in Siebel installation on Windows: a temporary install root
// (with its drive letter) holding bin\srvrmgr.exe (siebel/srvrmgr.cpp), the
// scenario tables of the UNIX stand-in (tests/fixtures/siebel), the server
// log and the log archive, a product home with its work directory, and the
// Siebel settings in the environment that the programs read. Services are
// registered in wine's Service Control Manager on request and removed again.
#pragma once

#include <windows.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ReadFile.h"

namespace fs = std::filesystem;

class SiebelInstallation {
public:
    static constexpr const char* kEnterprise = "SBA_81";
    static constexpr const char* kServer = "SRV1";
    static constexpr const char* kPassword = "Pw-4711-secret";

    SiebelInstallation() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        static int counter = 0;
        // Process ids come round again under wine, and a run that was killed
        // leaves its tree behind: take the next name nobody holds.
        do {
            root_ = fs::path(temp) / ("sbl-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
        } while (fs::exists(root_));
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "log");
        fs::create_directories(root_ / "logarchive");
        fs::create_directories(home() / "wxlagt6");
        fs::create_directories(root_ / "scenarios" / "default");
        for (const char* table : {"components", "tasks", "servers", "compgrps"})
            fs::copy_file(fs::u8path(SCENARIO_DIR) / table, root_ / "scenarios" / "default" / table);
        fs::copy_file(fs::u8path(SRVRMGR_STANDIN), root_ / "bin" / "srvrmgr.exe");
        std::ofstream(root_ / "log" / (std::string(kEnterprise) + "." + kServer + ".log")) << "";
        set("XSG_SIEBEL_INSTALL_ROOT", root());
        set("XSG_SIEBEL_SERVERNAME", kServer);
        set("XSG_SIEBEL_ENTERPRISE", kEnterprise);
        set("XSG_SIEBEL_GATEWAY", "gwhost");
        set("XSG_SIEBEL_ADMINID", "sadmin");
        set("XSG_SIEBEL_ADMINPASSWORD", kPassword);
        set("XSG_SIEBEL_VERSION", "8.1.1");
        set("XSG_INSTANCE_NAME", "inst1");
        set("QUILLAN_HOME", home().string());
        set("FIXTURE_ARGLOG", argLog().string());
    }
    ~SiebelInstallation() {
        for (const std::wstring& service : services_) removeService(service);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    SiebelInstallation(const SiebelInstallation&) = delete;
    SiebelInstallation& operator=(const SiebelInstallation&) = delete;

    std::string root() const { return root_.string(); }
    fs::path path() const { return root_; }
    fs::path home() const { return root_ / "home"; }
    fs::path archive() const { return root_ / "logarchive"; }
    fs::path argLog() const { return root_ / "arglog.txt"; }

    // Sets (or with an empty value removes) a variable of this process,
    // which the programs it starts inherit.
    static void set(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

    // Registers a stand-in service (siebel/siebsvc.cpp) under name, which is
    // also its display name, as net lists and starts them.
    void addService(const std::wstring& name) {
        removeService(name);
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        std::wstring binary = L"\"" + fs::absolute(fs::u8path(SIEBEL_SERVICE)).wstring() + L"\"";
        SC_HANDLE service = CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                           binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (service != nullptr) {
            services_.push_back(name);
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }

    // The service's state (SERVICE_RUNNING, ...); 0 when it cannot be asked.
    static DWORD serviceState(const std::wstring& name) {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
        SERVICE_STATUS status = {};
        DWORD state = service != nullptr && QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
        if (service != nullptr) CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return state;
    }

    // Waits (generously) until the service reaches state.
    static bool waitForState(const std::wstring& name, DWORD state) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (serviceState(name) != state) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    static std::string read(const fs::path& file) { return testsupport::readFile(file); }

private:
    static void removeService(const std::wstring& name) {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
        if (service != nullptr) {
            SERVICE_STATUS status;
            ControlService(service, SERVICE_CONTROL_STOP, &status);
            waitForState(name, SERVICE_STOPPED);
            DeleteService(service);
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }

    fs::path root_;
    std::vector<std::wstring> services_;
};

// QUILLAN_HOME among the system environment variables in the registry, set
// for the life of the object (and removed again).
class RegistryHome {
public:
    explicit RegistryHome(const std::string& value) {
        RegSetKeyValueA(HKEY_LOCAL_MACHINE, kKey, "QUILLAN_HOME", REG_SZ, value.c_str(), (DWORD)value.size() + 1);
    }
    ~RegistryHome() { RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kKey, "QUILLAN_HOME"); }

private:
    static constexpr const char* kKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
};
