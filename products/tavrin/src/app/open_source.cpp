/*
 * Gives each kind of source its title, taken from the path or paths it holds or from a fixed text.
 */
#include "app/open_source.hpp"

#include "tavrin_engine/domain/drop.hpp"
#include "tavrin_engine/domain/page_jobs.hpp"

namespace tavrin::app {

std::string OpenSource::title() const {
    // std::visit needs an overload for every alternative, so a new source kind won't compile
    // without one.
    struct Title {
        std::string operator()(const ScoreFile& file) const {
            return tavrin_engine::domain::page_name_from_path(file.path);
        }
        std::string operator()(const PageFiles& files) const {
            return tavrin_engine::domain::page_files_title(files.paths);
        }
        std::string operator()(const Sample&) const { return SAMPLE_TITLE; }
    };
    return std::visit(Title{}, value);
}

} // namespace tavrin::app
