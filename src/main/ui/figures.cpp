// Figure cards and the rows they stand in: a run's counts, each a number in large type with
// its words under it, the cards of a row kept on one line as long as they can be.
#include "main/ui/widgets.h"

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include <imgui.h>

#include "main/ui/access_nodes.h"
#include "main/ui/access_tree.h"
#include "main/ui/widget_parts.h"

namespace shiftover::ui {

void figure_card(std::string_view value, std::string_view label, Colour colour) {
    hold_back_nodes();
    card(
        [&] {
            text(value, colour, FontRole::bold22);
            text(label, app::palette::muted);
        },
        130);
    release_nodes();
    figure_node(value, label);
}

namespace {
// The lines of a label `width` wide, broken only at spaces ("brought over" stays apart from
// "(534.286 KB)"; the toolkit would also break after the point), and never between a number
// and the unit after it.
std::vector<std::string> label_lines(std::string_view label, float width) {
    ImFont* f = font(FontRole::body);
    const auto width_of = [f](const std::string& s) {
        return f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, s.c_str()).x;
    };
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at <= label.size()) {
        std::size_t space = std::min(label.find(' ', at), label.size());
        while (space < label.size() && space > at && label[space - 1] >= '0' && label[space - 1] <= '9')
            space = std::min(label.find(' ', space + 1), label.size());
        const std::string word(label.substr(at, space - at));
        const std::string longer = line.empty() ? word : std::string(line).append(" ").append(word);
        if (!line.empty() && width_of(longer) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
        at = space + 1;
    }
    lines.push_back(line);
    return lines;
}

// A figure card `width` wide (pixels) whose label breaks into lines inside it, `label_lines`
// lines tall, so that the cards of a row are as tall as each other.
void figure_card_sized(const Figure& f, float width, std::size_t line_count) {
    hold_back_nodes();
    boxed(
        [&] {
            text(f.value, f.colour, FontRole::bold22);
            const auto lines = label_lines(f.label, width - pt(28));
            ImGui::BeginGroup();
            for (const auto& line : lines) draw_text(line, app::palette::muted, FontRole::body, false);
            for (std::size_t i = lines.size(); i < line_count; ++i)
                draw_text(" ", app::palette::muted, FontRole::body, false);
            ImGui::EndGroup();
            record(Drawn::Kind::text, f.label, app::palette::muted, FontRole::body, true);
        },
        pt(14), pt(10), width, width, app::palette::panel, Colour{0, 0, 0, 0}, pt(8));
    release_nodes();
    figure_node(f.value, f.label);
}
}  // namespace

void figure_row(const std::vector<Figure>& figures) {
    const float gap = pt(10);
    const float padding = pt(28);
    ImFont* body = font(FontRole::body);
    ImFont* big = font(FontRole::bold22);
    std::vector<float> widths;
    float total = 0.0f;
    for (const Figure& f : figures) {
        note_text(f.label);
        const float inner = std::max(body->CalcTextSizeA(body->FontSize, FLT_MAX, 0.0f, f.label.c_str()).x,
                                     big->CalcTextSizeA(big->FontSize, FLT_MAX, 0.0f, f.value.c_str()).x);
        widths.push_back(std::max(pt(130), inner + padding));
        total += widths.back() + (widths.size() > 1 ? gap : 0.0f);
    }
    const float room = width_left();
    const float n = static_cast<float>(figures.size());
    if (total > room && !figures.empty()) {
        // Rather than send a card onto a row of its own: the widest card gives up what is
        // missing (its label wraps), or, where that is too much, the cards share the row.
        std::vector<float> fitted = widths;
        const auto widest = static_cast<std::size_t>(std::max_element(fitted.begin(), fitted.end()) - fitted.begin());
        fitted[widest] -= total - room;
        const float equal = (room - gap * (n - 1.0f)) / n;
        if (fitted[widest] < pt(130)) fitted.assign(figures.size(), equal);
        if (fitted[widest] >= pt(130)) {
            std::size_t line_count = 1;
            for (std::size_t i = 0; i < figures.size(); ++i)
                line_count = std::max(line_count, label_lines(figures[i].label, fitted[i] - padding).size());
            for (std::size_t i = 0; i < figures.size(); ++i) {
                if (i > 0) ImGui::SameLine(0.0f, gap);
                figure_card_sized(figures[i], fitted[i], line_count);
            }
            return;
        }
    }
    float right = 0.0f;
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const Figure& f = figures[i];
        if (i > 0) {
            ImGui::SameLine(0.0f, gap);
            if (ImGui::GetCursorPosX() + widths[i] > right) ImGui::NewLine();
        }
        if (i == 0) right = ImGui::GetCursorPosX() + room;
        figure_card(f.value, f.label, f.colour);
    }
}

}  // namespace shiftover::ui
