// Records the video hub's signals in the order they were emitted, each as
// "name(arg,arg,...)", over the shared signal recorder.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "orv/ui/video/hub/video_data_manager.h"
#include "signal_catcher.h"

namespace hub_test {

// Turns the hub's emissions into readable text so that a test can compare their order and
// arguments at once. Each signal added in the constructor gets its own catcher, which keeps the
// arguments, while the shared arrival list keeps only the names in order. Taking the record walks
// that list, pairs each known name with its catcher's next unreported call and joins the arguments
// through the text overloads. The list and the per-signal start positions must be reset together,
// or names and calls no longer match.
inline std::string arg_text(const QString& v) { return v.toStdString(); }
inline std::string arg_text(bool v) { return v ? "true" : "false"; }
inline std::string arg_text(int v) { return std::to_string(v); }
inline std::string arg_text(VedeoPlayType v) { return std::to_string(static_cast<int>(v)); }
inline std::string arg_text(int64_t v) { return std::to_string(v); }
inline std::string arg_text(uint64_t v) { return std::to_string(v); }
inline std::string arg_text(QWidget* v) { return v ? v->objectName().toStdString() : "null"; }

// The fold runs left to right and puts a comma before each argument but the first: (7, true) gives
// "7,true", and a signal without arguments gives an empty string.
template <class Tuple, size_t... I>
std::string tuple_text(const Tuple& t, std::index_sequence<I...>) {
    std::string out;
    ((out += (I ? "," : "") + arg_text(std::get<I>(t))), ...);
    return out;
}

class HubRecorder {
public:
    explicit HubRecorder(VideoDataManager* hub) {
        add(hub, &VideoDataManager::playLiving, "playLiving");
        add(hub, &VideoDataManager::playRelay, "playRelay");
        add(hub, &VideoDataManager::stopLiving, "stopLiving");
        add(hub, &VideoDataManager::stopRelay, "stopRelay");
        add(hub, &VideoDataManager::selectItem, "selectItem");
        add(hub, &VideoDataManager::getPlayerVideoTimeLine, "getPlayerVideoTimeLine");
        add(hub, &VideoDataManager::seekPlayer, "seekPlayer");
        add(hub, &VideoDataManager::beginLoopPlay, "beginLoopPlay");
        add(hub, &VideoDataManager::stopLoopPlay, "stopLoopPlay");
        add(hub, &VideoDataManager::fullScreenToolBarShowed, "fullScreenToolBarShowed");
        add(hub, &VideoDataManager::fullScreenStatusChanged, "fullScreenStatusChanged");
        add(hub, &VideoDataManager::exitFullScreen, "exitFullScreen");
        add(hub, &VideoDataManager::nextPage, "nextPage");
        add(hub, &VideoDataManager::prePage, "prePage");
        add(hub, &VideoDataManager::videoPlayTypeChanged, "videoPlayTypeChanged");
        add(hub, &VideoDataManager::livingSelectChanged, "livingSelectChanged");
        add(hub, &VideoDataManager::playbackSelectChanged, "playbackSelectChanged");
        add(hub, &VideoDataManager::showEventList, "showEventList");
        // Names that arrived earlier have no call in these new catchers, so they must go before
        // the first take.
        data_test::arrival_order().clear();
    }

    // Every signal since construction (or the last take), oldest first.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        std::map<std::string, size_t> next;
        for (const std::string& name : data_test::arrival_order()) {
            auto f = formatters_.find(name);
            // The arrival list is shared, so it can hold names that this recorder did not add.
            if (f == formatters_.end()) continue;
            // Counts per name within this take: the second "seekPlayer" in the list gets i = 1,
            // whatever came between.
            const size_t i = next[name]++;
            out.push_back(name + "(" + f->second(i) + ")");
        }
        data_test::arrival_order().clear();
        for (auto& r : resets_) r();
        return out;
    }

private:
    // Names must be unique, since a second add under one name would replace its formatter.
    template <class... Args>
    void add(VideoDataManager* hub, void (VideoDataManager::*sig)(Args...), const std::string& name) {
        auto catcher = data_test::catch_signal(hub, sig, name);
        auto* c = catcher.get();
        // Calls already reported are skipped after a take.
        auto base = std::make_shared<size_t>(0);
        formatters_[name] = [c, base](size_t i) {
            const auto& call = c->calls().at(*base + i);
            return tuple_text(call, std::index_sequence_for<Args...>());
        };
        resets_.push_back([c, base] { *base = c->count(); });
        // Catchers differ in type by signal, so they are held as void with a deleter that casts
        // back. This ownership keeps `c` valid in both lambdas.
        holders_.push_back(std::shared_ptr<void>(
            catcher.release(), [](void* p) { delete static_cast<data_test::Catcher<VideoDataManager, Args...>*>(p); }));
    }

    std::map<std::string, std::function<std::string(size_t)>> formatters_;
    std::vector<std::function<void()>> resets_;
    std::vector<std::shared_ptr<void>> holders_;
};

}  // namespace hub_test
