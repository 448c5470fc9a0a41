#include "Memory.h"

#include <cctype>
#include <fstream>
#include <stdexcept>
#include <string>

namespace xbench {

namespace {

long kib(const std::string& line)
{
    return std::stol(line.substr(line.find(':') + 1));
}

} // namespace

Resident resident(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    Resident r;
    std::ifstream status(proc + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            r.total = kib(line);
        } else if (line.rfind("RssAnon:", 0) == 0) {
            r.anonymous = kib(line);
        } else if (line.rfind("RssFile:", 0) == 0) {
            r.file = kib(line);
        } else if (line.rfind("RssShmem:", 0) == 0) {
            r.shared = kib(line);
        } else if (line.rfind("Threads:", 0) == 0) {
            r.threads = kib(line);
        }
    }
    std::ifstream smaps(proc + "/smaps");
    bool inHeap = false;
    while (std::getline(smaps, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) != 0
            && line.find('-') < line.find(' ')) {
            inHeap = line.find("[heap]") != std::string::npos;
        } else if (inHeap && line.rfind("Rss:", 0) == 0) {
            r.heap += kib(line);
        }
    }
    return r;
}

std::vector<Resident> residentOver(Server server, const Subject& subject,
                                   const std::vector<int>& checkpoints)
{
    Driven driven = start(server, subject);
    std::vector<Resident> out{resident(driven.session->pid())};
    for (const int rings : checkpoints) {
        flood(driven, rings - driven.moves, 8000);
        out.push_back(resident(driven.session->pid()));
        if (out.back().total <= 0) {
            throw std::runtime_error(subject.name + " ended during the flood on " + nameOf(server));
        }
    }
    return out;
}

} // namespace xbench
