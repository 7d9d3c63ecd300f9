// The converter page: its header with the two counters, the notice, the
// form column (links and files forms, then the queue) and the downloads
// column's frame.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "app/converter/converter_layout.h"
#include "app/converter/converter_page.h"
#include "app/platform/platform.h"
#include "app/shell/api.h"
#include "app/shell/app.h"
#include "app/shell/file_chooser.h"
#include "app/shell/page_frame.h"
#include "app/toolkit/context.h"
#include "app/widgets/icons.h"
#include "app/widgets/plural.h"
#include "app/widgets/progress.h"

namespace hm::app {

namespace {

constexpr Color kErrorText = hex(0xFF7B73);
constexpr Rgb kRed = rgb_hex(0xFF453A);
constexpr Rgb kGreen = rgb_hex(0x30D158);

struct Option {
    const char* value;
    const char* label;
};
constexpr Option kFileFormats[] = {{"wav", "WAV"}, {"mp3", "MP3"}, {"m4a", "M4A"}};
constexpr Option kBitrates[] = {{"128", "128k"}, {"192", "192k"}, {"320", "320k"}};
constexpr Option kLinkFormats[] = {{"mp3", "MP3"}, {"mp4", "MP4"}};
constexpr Option kQualities[] = {{"720", "720p"}, {"1080", "1080p"}, {"best", "Best"}};

void chip(ImDrawList* dl, const ImRect& r, float corner) {
    paint_rect(dl, r, with_alpha(kWhiteRgb, 0.06f), corner);
    stroke_rect(dl, r, with_alpha(kWhiteRgb, 0.05f), corner);
}

}  // namespace

HeaderFit fit_downloads_header(float panel_width, size_t downloads, bool loading) {
    const FontRef title_font = ui_font(FontFamily::Bold, 14.5f);
    const FontRef count_font = ui_font(FontFamily::Semibold, 11);
    const float title = text_width("Downloads", title_font);
    const float count = 8 + std::max(text_width(std::to_string(downloads), count_font) + 14, 22.0f);
    auto buttons = [&](bool labelled) {
        ButtonSpec refresh{
            .label = labelled ? "Refresh" : "", .small = true, .busy = loading, .icon = "loop"};
        ButtonSpec open{.label = labelled ? "Open folder" : "", .small = true, .icon = "folder"};
        return 12 + button_size(refresh) + 8 + button_size(open);
    };
    HeaderFit fit;
    // Room for the title and its count: from the title's start to 12 points
    // before the buttons.
    auto room = [&] { return panel_width - buttons(fit.labelled) - 12 - (fit.tile ? 57.0f : 16.0f); };
    auto fits = [&] { return room() >= title + count; };
    if (!fits()) fit.labelled = false;
    if (!fits()) fit.tile = false;
    if (!fits()) fit.count = false;
    fit.title_width = std::clamp(room() - (fit.count ? count : 0), 0.0f, 200.0f);
    return fit;
}

namespace {

// One labelled picker row, 32 pt high; the option clicked this frame.
template <size_t N>
std::optional<std::string> option_row(const Theme& t, const char* label, const char* id,
                                      const Option (&options)[N], std::string_view current, ImVec2 at,
                                      float width) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint_text_truncated(dl, label, ui_font(FontFamily::Medium, 12.5f), t.text_2, at.x, at.y + 16,
                         width * 0.4f);
    std::vector<SegmentedOption> opts;
    float total = 6;
    FontRef f = ui_font(FontFamily::Medium, 12);
    for (const auto& o : options) {
        opts.push_back({o.value, o.label, std::nullopt});
        total += std::max(text_width(o.label, f) + 18, 30.0f);
    }
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - total, at.y));
    return segmented_control(t, id, opts, current, total, true, false);
}

// ---------------------------------------------------------------- queue

// The empty state's hero centred a little above the middle of `body`, kept
// inside it: where the body is too short for the icon's tile, only the two
// lines are drawn, and only the title where even they do not fit.
void empty_state_within(const Theme& t, std::string_view icon, std::string_view title, std::string_view text,
                        const ImRect& body) {
    // The hero reaches 50 points (its tile) above its anchor and 54 below it
    // (its second line), its glow a little further.
    constexpr float kAbove = 58, kBelow = 58;
    const float cx = body.GetCenter().x;
    if (body.GetHeight() >= kAbove + kBelow) {
        const float y = std::clamp(body.GetCenter().y - 30, body.Min.y + kAbove, body.Max.y - kBelow);
        empty_state_hero(t, icon, title, text, ImVec2(cx, y));
        return;
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const FontRef tf = ui_font(FontFamily::Semibold, 13.5f), sf = ui_font(FontFamily::Proportional, 11.5f);
    const float w = body.GetWidth() - 24;
    const bool both = body.GetHeight() >= 50;
    const float cy = body.GetCenter().y;
    const float title_y = both ? cy - 10 : cy;
    if (body.GetHeight() < 20) return;
    const std::string t1 = truncate_text(title, tf, w);
    paint_text(dl, t1, tf, t.text_2, ImVec2(cx - text_width(t1, tf) / 2, title_y - tf.size / 2));
    if (!both) return;
    const std::string t2 = truncate_text(text, sf, w);
    paint_text(dl, t2, sf, t.text_4, ImVec2(cx - text_width(t2, sf) / 2, cy + 13 - sf.size / 2));
}

void queue_rows(App& app, const std::vector<ConvertJob>& jobs, float width) {
    const Theme& t = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 origin = ImGui::GetCursorScreenPos();
    float y = origin.y + 4;
    for (const auto& job : jobs) {
        ImRect row(ImVec2(origin.x, y), ImVec2(origin.x + width, y + 56));
        ImGui::PushID(job.id.c_str());
        if (!t.floating_layout)
            paint_line(dl, ImVec2(row.Min.x, row.Max.y - 0.5f), ImVec2(row.Max.x, row.Max.y - 0.5f),
                       with_alpha(kWhiteRgb, 0.062f));
        ImRect mark(ImVec2(row.Min.x + 14, row.Min.y + 11), ImVec2(row.Min.x + 48, row.Min.y + 45));
        float corner = std::min(scaled_corner(t, 10), 17.0f);
        if (job.status == core::JobStatus::Error) {
            paint_rect(dl, mark, t.scaled(with_alpha(kRed, 0.12f)), corner);
            stroke_rect(dl, mark, t.scaled(with_alpha(kRed, 0.24f)), corner);
            paint_icon(dl, mark, "alert", t.scaled(kErrorText), 15);
        } else if (job.status == core::JobStatus::Done) {
            paint_rect(dl, mark, t.scaled(with_alpha(kGreen, 0.12f)), corner);
            stroke_rect(dl, mark, t.scaled(with_alpha(kGreen, 0.22f)), corner);
            // A job first seen finished has no time and shows the finished mark.
            auto at = app.converter.finished_at.find(job.id);
            const double since = app.frame_time - (at == app.converter.finished_at.end() ? 0.0 : at->second);
            paint_done_check(dl, t.brightness, mark.GetCenter(), since);
        } else {
            paint_rect(dl, mark, tint_or_white(t.accent_rgb, t.brightness, 0.10f), corner);
            stroke_rect(dl, mark, with_alpha(kWhiteRgb, 0.07f), corner);
            paint_spinner(dl, t.accent, t.accent_rgb, mark.GetCenter(), 14);
        }
        if (!job.format.empty()) {
            std::string f = job.format;
            std::transform(f.begin(), f.end(), f.begin(), ::toupper);
            FontRef bf = ui_font(FontFamily::Bold, 8);
            float bw = text_width(f, bf) + 8;
            ImRect badge(ImVec2(mark.Max.x - bw + 4, mark.Max.y - 9), ImVec2(mark.Max.x + 4, mark.Max.y + 3));
            paint_rect(dl, badge, with_alpha(Rgb{16, 18, 23}, 0.96f), 6);
            stroke_rect(dl, badge, with_alpha(kWhiteRgb, 0.12f), 6);
            paint_text(dl, f, bf, t.text_1, ImVec2(badge.Min.x + 4, badge.Min.y + 1.5f));
        }
        bool active = !core::job_status_finished(job.status);
        bool sign_in = job.status == core::JobStatus::Error &&
                       job.message.find("Use sign-ins from") != std::string::npos;
        float right_room = active ? 80 : sign_in ? 130 : 14;
        float text_x = mark.Max.x + 12;
        float text_w = std::max(row.Max.x - right_room - text_x, 20.0f);
        std::string title = job.file_name.value_or(job.url);
        paint_text_truncated(dl, title, ui_font(FontFamily::Semibold, 12.5f), t.text_1, text_x,
                             row.Min.y + 20, text_w);
        std::string message = job.message;
        std::replace(message.begin(), message.end(), '\n', ' ');
        std::replace(message.begin(), message.end(), '\r', ' ');
        paint_text_truncated(dl, message, ui_font(FontFamily::Proportional, 11.5f),
                             job.status == core::JobStatus::Error ? t.scaled(kErrorText) : t.text_4, text_x,
                             row.Min.y + 37, text_w);
        if (job.status == core::JobStatus::Error) {
            Response hover = interact(ImRect(ImVec2(text_x, row.Min.y), ImVec2(text_x + text_w, row.Max.y)),
                                      ImGui::GetID("msg"), Sense::Hover);
            attach_tooltip(hover, job.message);
        }
        if (active) {
            ImRect bar(ImVec2(row.Max.x - 12 - 56, row.GetCenter().y - 2),
                       ImVec2(row.Max.x - 12, row.GetCenter().y + 2));
            if (job.progress > 0)
                paint_progress_bar(dl, t, bar, float(job.progress / 100));
            else
                paint_indeterminate_bar(dl, t, bar);
        } else if (sign_in) {
            ButtonSpec spec{.label = "Choose browser", .kind = ButtonKind::Secondary, .small = true};
            float bw = button_size(spec);
            ImGui::SetCursorScreenPos(ImVec2(row.Max.x - 12 - bw, row.GetCenter().y - 14));
            ImGui::PushID("cv-browser");
            if (button(spec, t).clicked) open_browser_settings(app);
            ImGui::PopID();
        }
        ImGui::PopID();
        y += 56;
    }
    ImGui::SetCursorScreenPos(ImVec2(origin.x, y));
    ImGui::Dummy(ImVec2(width, 4));
}

// The queue's header (46), one row with the space above and below the
// rows (4 + 56 + 4) and the section's bottom margin (4): the rows' area then
// holds the row without scrolling, so the wheel over it moves the page.
constexpr float kQueueLeastHeight = 46 + 4 + 56 + 4 + 4;

void queue_section(App& app, const ImRect& area) {
    const Theme& t = app.theme;
    auto& c = app.converter;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (t.floating_layout) paint_panel(dl, area, t.corner_scale);
    float x = area.Min.x + 16, right = area.Max.x - 16;
    float hy = area.Min.y;
    paint_line(dl, ImVec2(area.Min.x + (t.floating_layout ? 14 : 0), hy + 45.5f),
               ImVec2(area.Max.x - (t.floating_layout ? 14 : 0), hy + 45.5f), with_alpha(kWhiteRgb, 0.05f));
    FontRef title = ui_font(FontFamily::Bold, 13.5f);
    paint_text_truncated(dl, "Queue", title, t.text_1, x, hy + 23, 120);
    float after = x + text_width("Queue", title) + 8;
    if (!c.queue.empty()) {
        std::string n = std::to_string(c.queue.size());
        FontRef f = ui_font(FontFamily::Semibold, 11);
        float w = std::max(text_width(n, f) + 14, 22.0f);
        ImRect pill(ImVec2(after, hy + 13), ImVec2(after + w, hy + 33));
        chip(dl, pill, std::min(corner_radius(t, 10), 10.0f));
        paint_text(dl, n, f, t.text_3, ImVec2(pill.GetCenter().x - text_width(n, f) / 2, pill.Min.y + 3));
    }
    bool any_finished = std::any_of(c.queue.begin(), c.queue.end(),
                                    [](const ConvertJob& j) { return core::job_status_finished(j.status); });
    if (any_finished) {
        ButtonSpec spec{.label = "Clear finished", .kind = ButtonKind::Ghost, .small = true};
        ImGui::SetCursorScreenPos(ImVec2(right - button_size(spec), hy + 9));
        if (button(spec, t).clicked) clear_finished_jobs(c);
    }
    ImRect body(ImVec2(area.Min.x, hy + 46), ImVec2(area.Max.x, area.Max.y - 4));
    if (c.queue.empty()) {
        empty_state_within(t, "link", "Nothing in the queue", "Paste a link or drop a file to start", body);
        return;
    }
    std::vector<ConvertJob> jobs = c.queue;
    ImGui::SetCursorScreenPos(body.Min);
    if (ImGui::BeginChild("cv-queue", body.GetSize(), false, ImGuiWindowFlags_NoBackground))
        queue_rows(app, jobs, body.GetWidth());
    ImGui::EndChild();
}

// ---------------------------------------------------------------- forms

void drop_zone(App& app, const ImRect& zone) {
    const Theme& t = app.theme;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    Response r = interact(zone, ImGui::GetID("cv-drop"), Sense::Click);
    bool lit = r.hovered || app.drop_hover_active;
    float h = fade(t, child_id(r.id, "h"), lit, 0.16);
    ImRect z = zone;
    if (r.held) z.Expand(ImVec2(-zone.GetWidth() * 0.0075f, -zone.GetHeight() * 0.0075f));
    float corner = corner_radius(t, 14);
    paint_rect(dl, z, tint_or_white(t.accent_rgb, t.brightness, 0.04f + 0.06f * h), corner);
    paint_dashed_border(dl, z, tint_or_white(t.accent_rgb, t.brightness, 0.25f + 0.35f * h), corner);
    ImRect tile(ImVec2(z.GetCenter().x - 18, z.Min.y + 18 - 3 * h),
                ImVec2(z.GetCenter().x + 18, z.Min.y + 54 - 3 * h));
    paint_icon_tile(dl, t, tile, "upload", 17);
    const char* title = "Drop files here, or click to choose";
    const char* sub = "MP3 · WAV · M4A · FLAC · OGG · MOV · MP4 …";
    FontRef tf = ui_font(FontFamily::Semibold, 13), sf = ui_font(FontFamily::Proportional, 11);
    paint_text(
        dl, truncate_text(title, tf, z.GetWidth() - 16), tf, t.text_1,
        ImVec2(z.GetCenter().x - std::min(text_width(title, tf), z.GetWidth() - 16) / 2, z.Min.y + 64));
    paint_text(dl, truncate_text(sub, sf, z.GetWidth() - 16), sf, t.text_4,
               ImVec2(z.GetCenter().x - std::min(text_width(sub, sf), z.GetWidth() - 16) / 2, z.Min.y + 86));
    if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (r.clicked) {
        platform::FileDialogOptions chooser{"Choose files to convert", "Audio and video", {}, true};
        for (auto e : kMediaExtensions) chooser.extensions.emplace_back(e);
        open_file_chooser(app, std::move(chooser),
                          [&app](std::vector<std::string> paths) { convert_files(app, paths); });
    }
}

float files_form(App& app, float x, float y, float w) {
    const Theme& t = app.theme;
    auto& c = app.converter;
    drop_zone(app, ImRect(ImVec2(x, y), ImVec2(x + w, y + 118)));
    y += 118 + 14;
    if (auto v = option_row(t, "Convert to", "ffmt", kFileFormats, c.file_format, ImVec2(x, y), w))
        c.file_format = *v;
    y += 32;
    if (c.file_format == "mp3") {
        if (auto v = option_row(t, "Bitrate", "fbr", kBitrates, file_bitrate(c.bitrate), ImVec2(x, y), w))
            c.bitrate = *v;
        y += 32;
    }
    const char* note = c.file_format == "mp3" ? "Constant-bitrate MP3 at 48 kHz, tags and cover art removed"
                       : c.file_format == "m4a"
                           ? "AAC 256k at 48 kHz — small files that play everywhere"
                           : "48 kHz · 24-bit PCM — imports cleanly into DaVinci Resolve";
    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint_icon(dl, ImRect(ImVec2(x, y + 8), ImVec2(x + 14, y + 22)), "info", t.text_4, 13);
    paint_text_truncated(dl, note, ui_font(FontFamily::Proportional, 11.5f), t.text_4, x + 20, y + 15,
                         w - 20);
    return y + 30;
}

float links_form(App& app, float x, float y, float w) {
    const Theme& t = app.theme;
    auto& c = app.converter;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    field_caption(t, "Links");
    y += 21;
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    // Dear ImGui's multi-line edit ends its editing on Ctrl+Enter, and an
    // edit that has the keyboard keeps its own text over its buffer's. So on
    // Ctrl+Return, and when links a failed submission gives back replace the
    // text, the edit lets go before it is drawn (showing the box's text)
    // and asks for the keyboard back at once: what the user types
    // next, after a message or a submission, goes into the box (after the
    // links given back: the caret goes to the end of them and of what was
    // typed since).
    const ImGuiID box_id = ImGui::GetID("##cv-links");
    const bool has_keyboard = GImGui->ActiveId == box_id;
    const bool replaced = std::exchange(c.link_box_replaced, false);
    const ImGuiIO& io = ImGui::GetIO();
    const bool submit =
        has_keyboard && io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
    if (has_keyboard && (submit || replaced)) {
        ImGui::ClearActiveID();
        // The request settles in the next frame, drawn at once, and the edit
        // has the keyboard from the frame after it.
        ImGui::SetKeyboardFocusHere();
        toolkit::request_repaint();
        // The edit keeps its caret when it comes back, clamped to the text.
        if (ImGuiInputTextState* edit = ImGui::GetInputTextState(box_id); edit && replaced)
            edit->Stb.cursor = edit->Stb.select_start = edit->Stb.select_end =
                std::numeric_limits<int>::max();
    }
    text_area(t, "cv-links", c.link_text, "Paste one link per line…", w);
    if (submit) submit_links(app);
    y = ImGui::GetCursorScreenPos().y;
    if (c.link_error) {
        y += 7;
        Galley g =
            layout_text(*c.link_error, ui_font(FontFamily::Medium, 11.5f), t.scaled(kErrorText), w - 20);
        paint_icon(dl, ImRect(ImVec2(x, y + 1), ImVec2(x + 14, y + 15)), "alert", t.scaled(kErrorText), 13);
        paint_galley(dl, g, ImVec2(x + 20, y));
        y += std::max(16.0f, g.size.y);
    }
    y += 14;
    if (auto v = option_row(t, "Format", "fmt", kLinkFormats, c.link_format, ImVec2(x, y), w))
        c.link_format = *v;
    y += 32;
    if (c.link_format == "mp3") {
        if (auto v = option_row(t, "Bitrate", "br", kBitrates, c.bitrate, ImVec2(x, y), w)) c.bitrate = *v;
    } else if (auto v = option_row(t, "Quality", "q", kQualities, c.video_quality, ImVec2(x, y), w)) {
        c.video_quality = *v;
    }
    y += 32 + 8;
    size_t n = supported_link_count(c.link_text);
    std::string label = c.converting ? "Converting…"
                        : n > 0      ? "Convert " + std::to_string(n) + " link" + plural(n)
                                     : "Convert";
    // While converting the button is a disabled one (dimmed, deaf to
    // clicks) whose icon gives way to a turning arc; its glow stays, dimmed
    // with it.
    bool enabled = n > 0 && !c.converting;
    constexpr float kDisabledOpacity = 0.42f;
    ImRect br(ImVec2(x, y), ImVec2(x + w, y + 42));
    ButtonSpec spec{.label = label,
                    .kind = ButtonKind::Primary,
                    .enabled = enabled,
                    .icon = c.converting ? std::nullopt : std::optional<std::string_view>("download"),
                    .disabled_opacity = kDisabledOpacity,
                    .arc_spinner = c.converting};
    paint_accent_glow(dl, t, br, corner_radius(t, 12), 0.6f * (enabled ? 1.0f : kDisabledOpacity));
    Response r = interact(br, ImGui::GetID("cv-convert"), enabled ? Sense::Click : Sense::Hover);
    paint_button(spec, t, br, r);
    if (enabled && r.clicked) submit_links(app);
    y += 42 + 10;
    const char* hint = "Supports TikTok · Instagram · YouTube";
    FontRef hf = ui_font(FontFamily::Medium, 11);
    paint_text(dl, hint, hf, t.text_4, ImVec2(x + (w - text_width(hint, hf)) / 2, y));
    return y + 14;
}

}  // namespace

// A downloads panel beside the form keeps some twenty letters of a name on
// each of its card's lines.
constexpr float kLeastPanelWidth = 260;

ConverterColumns converter_columns(const Rect& page, const Rect& page_clip, float header_height,
                                   bool floating, float density) {
    const float P = page_side_margin(density);
    const float width = page.right - page.left;
    const float top = page.top + header_height + (floating ? 0 : 12);
    ConverterColumns c;
    if (floating) {
        // The left column is 40 % of the page (320 to 400 points); both
        // columns stop the page's inset above its bottom, so the queue's
        // panel ends where the downloads panel does.
        const float fw = std::clamp(0.4f * width, 320.0f, 400.0f);
        c.form = Rect{page.left + P, top, page.left + P + fw, page.bottom - P};
        c.panel = Rect{c.form.right + std::round(14 * density), top, page.right - P, page.bottom - P};
        c.form_clip = Rect{
            std::max(c.form.left - 40, page_clip.left), std::max(c.form.top - 40, page_clip.top),
            std::min(c.form.right + 40, page_clip.right), std::min(c.form.bottom + 40, page_clip.bottom)};
    } else {
        const float fw = std::clamp(0.4f * width, 320.0f, 400.0f);
        c.form = Rect{page.left, top, page.left + fw, page.bottom};
        c.panel = Rect{c.form.right, top, page.right, page.bottom};
        c.form_clip = c.form;
    }
    if (c.panel.right - c.panel.left < kLeastPanelWidth) {
        c.stacked = true;
        c.form = Rect{c.form.left, top, c.panel.right, c.form.bottom};
        c.panel = c.form;
        c.form_clip = c.form;
    }
    return c;
}

float converter_page(App& app, toolkit::UiContext& ui, const Rect& column, bool fill) {
    const Theme& t = app.theme;
    auto& c = app.converter;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float x = column.left + 16, w = column.right - column.left - 32;
    float y = column.top + 16;
    // The form's panel goes under the form, whose height is known only
    // after it is drawn.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    paint_icon_tile(dl, t, ImRect(ImVec2(x, y + 1), ImVec2(x + 32, y + 33)),
                    c.mode == "files" ? "wand" : "link", 15);
    paint_text_truncated(dl, "New conversion", ui_font(FontFamily::Bold, 14.5f), t.text_1, x + 42, y + 9,
                         w - 42);
    paint_text_truncated(dl, "Saved to your Downloads folder", ui_font(FontFamily::Proportional, 11.5f),
                         t.text_4, x + 42, y + 26, w - 42);
    y += 34 + 14;
    std::vector<SegmentedOption> modes = {{"links", "From links", "link"}, {"files", "From files", "upload"}};
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    if (auto v = segmented_control(t, "cv-mode", modes, c.mode, w, true, false)) c.mode = *v;
    y += 32 + 14;
    y = c.mode == "files" ? files_form(app, x, y, w) : links_form(app, x, y, w);
    float form_bottom = y + 16;
    dl->ChannelsSetCurrent(0);
    ImRect form(ImVec2(column.left, column.top), ImVec2(column.right, form_bottom));
    if (t.floating_layout)
        paint_panel(dl, form, t.corner_scale);
    else
        paint_line(dl, ImVec2(column.left, form_bottom - 0.5f), ImVec2(column.right, form_bottom - 0.5f),
                   with_alpha(kWhiteRgb, 0.062f));
    dl->ChannelsMerge();
    float top = t.floating_layout ? form_bottom + std::round(14 * t.density) : form_bottom;
    // The queue always shows its header and one whole row; where the forms
    // leave less, the column scrolls to it. Stacked over the downloads, it
    // is as tall as its rows.
    const float rows = 56 * float(std::max<size_t>(c.queue.size(), 1)) - 56;
    const float bottom =
        fill ? std::max(column.bottom, top + kQueueLeastHeight) : top + kQueueLeastHeight + rows;
    queue_section(app, ImRect(ImVec2(column.left, top), ImVec2(column.right, bottom)));
    return bottom;
}

namespace {

// The longest start of `text` that, ended by "…", lays out in a notice of
// `width` at most `max_height` high.
std::string fitted_notice_text(const std::string& text, float width, float max_height) {
    if (toast_height(text, width) <= max_height) return text;
    size_t lo = 0, hi = text.size();
    auto boundary = [&](size_t n) {
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        return n;
    };
    while (lo < hi) {
        const size_t mid = boundary((lo + hi + 1) / 2);
        if (mid <= lo) break;
        if (toast_height(text.substr(0, mid) + "\u2026", width) <= max_height)
            lo = mid;
        else
            hi = mid - 1;
    }
    std::string out = text.substr(0, boundary(lo));
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\u2026";
}

}  // namespace

// The notice lies in the page's header, so that it takes no room from the
// columns and nothing below it moves when it comes or goes. One line takes
// the subtitle's place under the title; a longer notice, or any in the
// compact header, lies over the whole header (its title, counters and
// subtitle give way to it while it shows). Lines beyond what the header
// holds are cut, the last ending in "…", the whole text in its tooltip.
NoticePlace converter_notice_place(const Rect& area, float header_height, bool compact, float left,
                                   float right, const std::string& text) {
    NoticePlace n;
    const float w = std::max(right - left, 120.0f);
    // Under the large header's title row: from its 54th point to 1 above the
    // header's hairline.
    constexpr float kRowTop = 54;
    const float row_room = header_height - kRowTop - 1;
    const float one = toast_height(text, w);
    if (!compact && one <= row_room) {
        n.box = ImRect(left, area.top + kRowTop, left + w, area.top + kRowTop + one);
        n.shown = text;
        return n;
    }
    n.covers_header = true;
    n.shown = fitted_notice_text(text, w, header_height - 6);
    const float h = toast_height(n.shown, w);
    const float top = area.top + std::round((header_height - h) / 2);
    n.box = ImRect(left, top, left + w, top + h);
    return n;
}

namespace {

// The header's two counters after the title: the downloads, and at the
// right end what is converting.
void header_counters(const App& app, ImDrawList* dl, const Rect& area, float tx, float title_cy,
                     bool compact) {
    const Theme& t = app.theme;
    const auto& c = app.converter;
    const float P = page_side_margin(t.density);
    const size_t nd = c.downloads.size();
    FontRef cf = ui_font(FontFamily::Semibold, 11);
    FontRef tf = ui_font(FontFamily::Bold, compact ? 17.0f : 24.0f);
    ImRect title = paint_text_truncated(dl, "Converter", tf, t.text_1, tx, title_cy, 360);
    // Downloads counter.
    std::string count = nd == 1 ? "1 download" : std::to_string(nd) + " downloads";
    float ctop = title_cy - 10 + (compact ? 0.5f : 1.5f);
    ImRect counter(ImVec2(title.Max.x + 10, ctop),
                   ImVec2(title.Max.x + 10 + text_width(count, cf) + 16, ctop + 20));
    chip(dl, counter, std::min(corner_radius(t, 10), 10.0f));
    paint_text(dl, count, cf, t.text_3, ImVec2(counter.Min.x + 8, counter.Min.y + 3));
    // Activity counter.
    if (size_t active = active_job_count(c); active > 0) {
        std::string text = std::to_string(active) + " converting";
        FontRef af = ui_font(FontFamily::Semibold, 11.5f);
        float w = text_width(text, af) + 41;
        ImRect pill(ImVec2(area.right - P - w, title_cy - 13), ImVec2(area.right - P, title_cy + 13));
        float corner = std::min(corner_radius(t, 13), 13.0f);
        paint_accent_glow(dl, t, pill, 13, 0.5f);
        paint_rect(dl, pill, tint_or_white(t.accent_rgb, t.brightness, 0.13f), corner);
        stroke_rect(dl, pill, tint_or_white(t.accent_rgb, t.brightness, 0.32f), corner);
        paint_spinner(dl, t.accent, t.accent_rgb, ImVec2(pill.Min.x + 16, pill.GetCenter().y), 12);
        paint_text(dl, text, af, t.accent_bright() ? t.accent : t.text_1,
                   ImVec2(pill.Min.x + 29, pill.Min.y + 5));
    }
}

// The notice where converter_notice_place put it, the whole text in a
// tooltip when it was cut; its close button dismisses it.
void header_notice(App& app, const NoticePlace& notice) {
    const ImRect& b = notice.box;
    ImGui::SetCursorScreenPos(b.Min);
    bool dismissed = false;
    if (ImGui::BeginChild("cv-notice", b.GetSize(), false,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                              ImGuiWindowFlags_NoScrollWithMouse)) {
        dismissed = toast(app.theme, "cv-toast", app.converter.notice->kind, notice.shown);
        if (notice.shown != app.converter.notice->text) {
            Response whole = interact_passive(b, ImGui::GetID("cv-notice-whole"), Sense::Hover);
            attach_tooltip(whole, app.converter.notice->text);
        }
    }
    ImGui::EndChild();
    if (dismissed) app.converter.notice.reset();
}

// The page's header, `H` high: its band, the title with the counters, and
// the subtitle or the notice.
void page_header(App& app, ImDrawList* dl, const Rect& area, float H, bool compact) {
    const Theme& t = app.theme;
    const float P = page_side_margin(t.density);
    ImRect header(ImVec2(area.left, area.top), ImVec2(area.right, area.top + H));
    window_drag_strip(header, "cv-header");
    if (!t.floating_layout) {
        paint_rect(dl, header, fade_color_if(t.animated_background, t.surface_1, 0.86f), 0);
        paint_line(dl, ImVec2(area.left, area.top + H - 0.5f), ImVec2(area.right, area.top + H - 0.5f),
                   with_alpha(kWhiteRgb, 0.062f));
    }
    float tx = area.left + page_title_inset(app);
    std::optional<NoticePlace> notice;
    if (app.converter.notice)
        notice = converter_notice_place(area, H, compact, tx, area.right - P, app.converter.notice->text);
    float title_cy = compact ? area.top + 21 : area.top + 38;
    if (!notice || !notice->covers_header) header_counters(app, dl, area, tx, title_cy, compact);
    if (!notice) {
        const char* subtitle =
            "Download from TikTok, Instagram and YouTube, or convert files so Resolve accepts them";
        paint_text_truncated(dl, subtitle, ui_font(FontFamily::Proportional, compact ? 11.5f : 12.5f),
                             t.text_4, tx, compact ? area.top + 40 : area.top + 66,
                             std::max(area.right - P - tx, 60.0f));
    } else {
        header_notice(app, *notice);
    }
}

// The form column: the forms and the queue in a child window of their own.
void form_column(App& app, toolkit::UiContext& ui, ImDrawList* dl, const ConverterColumns& cols) {
    const Theme& t = app.theme;
    const Rect& form = cols.form;
    if (!t.floating_layout) {
        paint_rect(dl, ImRect(ImVec2(form.left, form.top), ImVec2(form.right, form.bottom)), t.surface_2, 0);
        paint_line(dl, ImVec2(form.right - 0.5f, form.top), ImVec2(form.right - 0.5f, form.bottom),
                   with_alpha(kWhiteRgb, 0.062f));
    }
    ImGui::SetCursorScreenPos(ImVec2(form.left, form.top));
    if (ImGui::BeginChild("cv-form", ImVec2(form.right - form.left, form.bottom - form.top), false,
                          ImGuiWindowFlags_NoBackground)) {
        // A column too short for the forms and a row of the queue scrolls
        // (a small window, large text).
        const float scroll = ImGui::GetScrollY();
        const bool scrolls = ImGui::GetScrollMaxY() > 0;
        // The floating panels' glows and shadows reach past the column, but
        // never past the page; a column that scrolls keeps what it moves
        // within its own top and bottom.
        if (t.floating_layout)
            ImGui::PushClipRect(ImVec2(cols.form_clip.left, scrolls ? form.top : cols.form_clip.top),
                                ImVec2(cols.form_clip.right, scrolls ? form.bottom : cols.form_clip.bottom),
                                false);
        const Rect shifted{form.left, form.top - scroll, form.right, form.bottom - scroll};
        const float bottom = converter_page(app, ui, shifted, true);
        if (t.floating_layout) ImGui::PopClipRect();
        ImGui::SetCursorScreenPos(ImVec2(shifted.left, shifted.top));
        ImGui::Dummy(ImVec2(form.right - form.left, bottom - shifted.top));
    }
    ImGui::EndChild();
}

// The downloads panel's header row: the title and its count, Refresh and
// "Open folder".
void downloads_header(App& app, ImDrawList* dl, const Rect& panel) {
    const Theme& t = app.theme;
    auto& c = app.converter;
    const size_t nd = c.downloads.size();
    FontRef cf = ui_font(FontFamily::Semibold, 11);
    float hy = panel.top;
    float line_inset = t.floating_layout ? 14 : 0;
    paint_line(dl, ImVec2(panel.left + line_inset, hy + 53.5f), ImVec2(panel.right - line_inset, hy + 53.5f),
               with_alpha(kWhiteRgb, t.floating_layout ? 0.038f : 0.062f));
    // The header's parts from the right: the two buttons, then the title and
    // its count. Where the panel is too narrow for all of them, the buttons
    // keep only their icons (their names in tooltips), then the tile goes,
    // then the count (the page's header counts the downloads too), and at
    // last the title is cut.
    const HeaderFit fit = fit_downloads_header(panel.right - panel.left, nd, c.downloads_loading);
    ButtonSpec refresh{.label = fit.labelled ? "Refresh" : "",
                       .kind = ButtonKind::Ghost,
                       .small = true,
                       .busy = c.downloads_loading,
                       .icon = "loop",
                       .tooltip = fit.labelled ? std::nullopt : std::optional<std::string_view>("Refresh")};
    ButtonSpec open{.label = fit.labelled ? "Open folder" : "",
                    .kind = ButtonKind::Secondary,
                    .small = true,
                    .icon = "folder",
                    .tooltip = fit.labelled ? std::nullopt : std::optional<std::string_view>("Open folder")};
    float title_x = panel.left + 16;
    if (fit.tile) {
        paint_icon_tile(dl, t, ImRect(ImVec2(panel.left + 16, hy + 12), ImVec2(panel.left + 46, hy + 42)),
                        "download", 14);
        title_x = panel.left + 57;
    }
    ImRect dt = paint_text_truncated(dl, "Downloads", ui_font(FontFamily::Bold, 14.5f), t.text_1, title_x,
                                     hy + 27, fit.title_width);
    if (fit.count) {
        std::string n = std::to_string(nd);
        float nw = std::max(text_width(n, cf) + 14, 22.0f);
        ImRect np(ImVec2(dt.Max.x + 8, hy + 17), ImVec2(dt.Max.x + 8 + nw, hy + 37));
        chip(dl, np, std::min(corner_radius(t, 10), 10.0f));
        paint_text(dl, n, cf, t.text_3, ImVec2(np.GetCenter().x - text_width(n, cf) / 2, np.Min.y + 3));
    }
    float rx = panel.right - 12 - button_size(refresh);
    ImGui::SetCursorScreenPos(ImVec2(rx, hy + 13));
    if (button(refresh, t).clicked) request_downloads(app);
    ImGui::SetCursorScreenPos(ImVec2(rx - 8 - button_size(open), hy + 13));
    // The folder is made on the request pool; the reply shows it.
    if (button(open, t).clicked) api::make_downloads_folder(app.backend);
}

// The downloads column: its panel, header, and the list or its empty state.
// Stacked under the queue, the panel is as tall as its list (as it measured
// in the frame before) and the page's area scrolls it; returns its bottom.
float downloads_column(App& app, toolkit::UiContext& ui, ImDrawList* dl, Rect panel, bool stacked) {
    const Theme& t = app.theme;
    const bool empty = app.converter.downloads.empty();
    ImGuiStorage* store = ImGui::GetStateStorage();
    const ImGuiID height_key = ImHashStr("cv-downloads-height");
    // The empty state's hero reaches some 60 points below its anchor.
    if (stacked)
        panel.bottom = panel.top + 54 + (empty ? 110 + 27 + 60 : store->GetFloat(height_key, 200)) + 4;
    ImRect pr(ImVec2(panel.left, panel.top), ImVec2(panel.right, panel.bottom));
    if (t.floating_layout) paint_panel(dl, pr, t.corner_scale);
    downloads_header(app, dl, panel);
    const float hy = panel.top;
    ImRect body(ImVec2(panel.left, hy + 54), ImVec2(panel.right, panel.bottom - 4));
    if (empty) {
        empty_state_hero(t, "download", "No downloads yet", "Converted files will appear here",
                         ImVec2(body.GetCenter().x, hy + 27 + 110));
        return panel.bottom;
    }
    std::vector<DownloadFile> copy = app.converter.downloads;
    ImGui::SetCursorScreenPos(body.Min);
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoBackground |
        (stacked ? ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse : ImGuiWindowFlags_None);
    if (ImGui::BeginChild("cv-downloads", body.GetSize(), false, flags)) {
        downloads_panel(app, ui, copy);
        const float used = ImGui::GetCursorPosY();
        if (stacked && std::fabs(used - body.GetHeight()) > 0.5f) {
            store->SetFloat(height_key, used);
            ui.request_repaint();
        }
    }
    ImGui::EndChild();
    return panel.bottom;
}

// A page too narrow for two columns: the form, the queue and the downloads
// panel one under another, in one area that scrolls.
void stacked_columns(App& app, toolkit::UiContext& ui, const ConverterColumns& cols) {
    const Theme& t = app.theme;
    const Rect& area = cols.form;
    ImGui::SetCursorScreenPos(ImVec2(area.left, area.top));
    if (ImGui::BeginChild("cv-stack", ImVec2(area.right - area.left, area.bottom - area.top), false,
                          ImGuiWindowFlags_NoBackground)) {
        const float scroll = ImGui::GetScrollY();
        const Rect shifted{area.left, area.top - scroll, area.right, area.bottom - scroll};
        float bottom = converter_page(app, ui, shifted, false);
        const float top = t.floating_layout ? bottom + std::round(14 * t.density) : bottom;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        bottom = downloads_column(app, ui, dl, Rect{area.left, top, area.right, area.bottom}, true);
        ImGui::SetCursorScreenPos(ImVec2(shifted.left, shifted.top));
        ImGui::Dummy(ImVec2(area.right - area.left, bottom - shifted.top));
    }
    ImGui::EndChild();
}

}  // namespace

void converter_view(App& app, toolkit::UiContext& ui, const Rect& area) {
    const Theme& t = app.theme;
    auto& c = app.converter;
    if (!c.downloads_loaded && !c.downloads_loading) request_downloads(app);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const bool compact = app.settings.header_style == "compact";
    const float H = compact ? 58 : 92;
    page_header(app, dl, area, H, compact);
    const Rect page_clip{dl->GetClipRectMin().x, dl->GetClipRectMin().y, dl->GetClipRectMax().x,
                         dl->GetClipRectMax().y};
    const ConverterColumns cols = converter_columns(area, page_clip, H, t.floating_layout, t.density);
    if (cols.stacked) {
        stacked_columns(app, ui, cols);
        return;
    }
    form_column(app, ui, dl, cols);
    if (cols.panel.right - cols.panel.left < 40) return;
    downloads_column(app, ui, dl, cols.panel, false);
}

}  // namespace hm::app
