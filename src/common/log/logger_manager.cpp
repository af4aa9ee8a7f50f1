// Temporary null logger until the writer thread lands: takes no lines.
#include "common/log/xlog.h"

namespace varnel {
namespace xlog {
namespace {
class NullLogManager final : public ILogManager {
public:
    bool Config(const char*) override { return false; }
    bool configFromText(const char*) override { return true; }
    int CreateLogger(const char*) override { return -1; }
    bool start() override { return false; }
    bool stop() override { return false; }
    int findLogger(const char*) override { return -1; }
    bool shouldLog(int, int) override { return false; }
    bool pushLog(int, int, const char*, const char*, int) override { return false; }
    bool enableLogger(int, bool) override { return false; }
    bool setLoggerName(int, const char*) override { return false; }
    bool setLoggerPath(int, const char*) override { return false; }
    bool setLoggerLevel(int, int) override { return false; }
    bool setLoggerFileLevel(int, int) override { return false; }
    bool setLoggerFileLine(int, bool) override { return false; }
    bool setLoggerDisplay(int, bool) override { return false; }
    bool setLoggerOutFile(int, bool) override { return false; }
    bool setLoggerLimitSize(int, unsigned int) override { return false; }
    bool setLoggerMonthDir(int, bool) override { return false; }
    bool setLoggerOutputCallback(int, log_output_callback) override { return false; }
    bool setLoggerFileLimits(int, unsigned int, unsigned int) override { return false; }
    bool setAutoUpdate(int) override { return true; }
    bool updateConfig() override { return false; }
    bool isLoggerEnabled(int) override { return false; }
    uint64_t getTotalWriteCount() override { return 0; }
    uint64_t getTotalWriteBytes() override { return 0; }
    uint64_t getPendingCount() override { return 0; }
    int getActiveLoggerCount() override { return 0; }
    bool listLogFiles(int, char*, int) override { return false; }
};
}  // namespace

ILogManager* ILogManager::getInstance()
{
    static NullLogManager instance;
    return &instance;
}
}  // namespace xlog
}  // namespace varnel
