/*
 * Sets up logger 0 of a log manager and turns the level words of the settings into numbers. The
 * global functions pass the module's own instance to the namespace ones, which work on whichever
 * instance they are given. The word parsers share one table and differ only in the number that
 * "none" yields.
 */
#include "common/log/program_logger.h"

#include <cstring>

#include "common/log/xlog.h"
#include "common/utils/file_utils.h"

namespace varnel {
namespace xlog {

void init_logger(ILogManager* mgr, const char* folder, const char* name, int size_value, int kept_files) {
    if (!mgr || !folder) return;
    if (!file_exists(folder)) make_dirs(folder);
    mgr->setLoggerPath(0, folder);
    mgr->setLoggerName(0, name);
    // The sign is tested before the cast: a negative value cast first would become a huge limit
    // instead of the default.
    mgr->setLoggerFileLimits(0, size_value > 0 ? static_cast<unsigned>(size_value) : 0xa00000u,
                             kept_files > 0 ? static_cast<unsigned>(kept_files) : 10u);
    mgr->setLoggerLevel(0, LOG_LEVEL_INFO);
    mgr->setLoggerFileLevel(0, LOG_LEVEL_INFO);
    mgr->setLoggerOutFile(0, true);
    mgr->start();
}

void set_logger_level(ILogManager* mgr, unsigned level) {
    // A negative level arrives here as a huge unsigned number (-1 as 4294967295), so one
    // comparison covers both ends.
    if (!mgr || level > static_cast<unsigned>(LOG_LEVEL_NONE)) return;
    mgr->setLoggerLevel(0, static_cast<int>(level));
    mgr->setLoggerFileLevel(0, static_cast<int>(level));
}

}  // namespace xlog
}  // namespace varnel

void init_main_logger(const char* folder, const char* name, int size_value, int kept_files) {
    varnel::xlog::init_logger(varnel::xlog::moduleInstance(), folder, name, size_value, kept_files);
}

void set_main_log_level(unsigned level) { varnel::xlog::set_logger_level(varnel::xlog::moduleInstance(), level); }

namespace {
int parse_level_word(const char* text, int none_value) {
    if (!text) return 2;
    static const struct {
        const char* word;
        int level;
    } table[] = {{"trace", 0}, {"debug", 1}, {"info", 2}, {"warn", 3}, {"error", 4}};
    for (const auto& t : table)
        if (std::strcmp(text, t.word) == 0) return t.level;
    // "none" stays out of the table since its number varies by caller: parse_log_level gives 7,
    // parse_orv_log_level 5.
    return std::strcmp(text, "none") == 0 ? none_value : 2;
}
}  // namespace

int parse_log_level(const char* text) { return parse_level_word(text, 7); }
int parse_orv_log_level(const char* text) { return parse_level_word(text, 5); }
int parse_iot_log_level(const char* text) { return parse_level_word(text, 5); }
int parse_update_log_level(const char* text) { return parse_level_word(text, 5); }
int parse_ripl_log_level(const char* text) { return parse_level_word(text, 5); }
