#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace harness {

// A private XDG_RUNTIME_DIR, removed with everything in it. Programs and servers that fall back
// on a shared one (/tmp/runtime-root) meet tests running beside them there: a bus socket, a
// lock or a display name.
class RuntimeDir final {
public:
    explicit RuntimeDir(const std::string& prefix = "kvarnel-run")
    {
        std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        // mkdtemp makes it 0700, as the runtime directory must be.
        if (mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("cannot make a runtime directory");
        }
        path_ = name;
    }
    ~RuntimeDir()
    {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    RuntimeDir(const RuntimeDir&) = delete;
    RuntimeDir& operator=(const RuntimeDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace harness
