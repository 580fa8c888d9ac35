// The room window's "Lobby Mods" (the host's pick of mods, a guest's view of the host's plan
// with the download of what is missing) and "Lobby Settings" (rollback, input delay and
// prediction, the multitap-analog switch) dialogs.
#include <imgui.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_colors.h"
#include "launcher/ui/launcher_mods.h"
#include "launcher/ui/launcher_netplay.h"

namespace {

// Colour numbers handed to tcol() with the current theme. The room window's source defines the
// same names with the same values, so a renumbered palette has to be followed in both places.
const int kMuted = 12, kSuccess = 13, kWarning = 14;

const char* tr(const char* s) { return launcher_i18n_text(s); }

// Explains the widget submitted just before the call, so it has to follow that widget with nothing
// drawn in between. The hover test accepts disabled items too, which lets a greyed-out control
// still say why it is there.
void tooltip(const char* text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(360);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// Draws the host's list straight from the mod provider on every frame and keeps no copy of its
// own. A click goes to the provider first; the netplay layer is told only after the provider
// accepts it, and a refusal is recorded through mod_note_error for lobby_mods to print under the
// list.
void host_mod_list(LauncherModel* m, const LauncherTheme* th, const TrelvikLauncherCNetplayCallbacks* t) {
  const TrelvikLauncherCModProvider* p = m->mod_provider;
  const int count = p->feature_count ? p->feature_count(p->context) : 0;
  ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), ImGuiChildFlags_Borders);
  bool shown = false;
  // One static record serves every row, so it is zeroed before each read to keep fields of the
  // previous feature from leaking into the next.
  static TrelvikLauncherCModFeature f;
  for (int i = 0; i < count && p->feature_get; ++i) {
    memset(&f, 0, sizeof f);
    if (!p->feature_get(p->context, i, &f)) continue;
    // A hidden feature still gets a row while it is enabled, so the host can see it and switch it
    // off. Once disabled it drops out of the list on the next frame.
    if (f.hidden && !f.enabled) continue;
    shown = true;
    // The checkbox label is the same on every row. Stacking the package id and the feature id
    // gives each row its own ImGui identity, even when two packages use the same feature id; both
    // are popped at the end of the row.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    // The checkbox comes first in the condition so that it is drawn even when the provider has no
    // enable function. In that case the click is dropped and the next frame shows the provider's
    // state again.
    if (ImGui::Checkbox("##en", &on) && p->feature_enable) {
      if (p->feature_enable(p->context, f.package_id, f.id, on ? 1 : 0))
        np_call(t, NP_LOBBY_MODS_CHANGED);
      else
        mod_note_error(m);
    }
    if (f.has_diagnostic) {
      ImGui::SameLine();
      ImGui::TextColored(tcol(th, kWarning), "!");
      if (f.diagnostic[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.diagnostic);
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(f.name);
    if (f.version[0] || f.package_name[0]) {
      ImGui::SameLine();
      ImGui::TextColored(tcol(th, kMuted), "(%s %s)", f.package_name[0] ? f.package_name : f.package_id,
                         f.version);
    }
    // Tests the local flag rather than the record, so the options appear or vanish in the same
    // frame as the click. An option the provider fails to return is skipped without ending the
    // loop.
    if (on && f.option_count > 0 && p->feature_option_get) {
      ImGui::Indent(24);
      for (int k = 0; k < f.option_count; ++k) {
        TrelvikLauncherCModOption o;
        memset(&o, 0, sizeof o);
        if (p->feature_option_get(p->context, f.package_id, f.id, k, &o)) draw_mod_feature_option(m, f, o);
      }
      ImGui::Unindent(24);
    }
    ImGui::Separator();
    ImGui::PopID();
    ImGui::PopID();
  }
  // A count of zero also covers a provider without a count function. The second message is for
  // features that exist but gave no row, because they were hidden and disabled or could not be
  // read.
  if (count == 0)
    ImGui::TextColored(tcol(th, kMuted), "%s", tr("No mod features installed."));
  else if (!shown)
    ImGui::TextColored(tcol(th, kMuted), "%s", tr("No mods enabled \xE2\x80\x94 vanilla match."));
  ImGui::EndChild();
}

// Shows the plan published by the host next to what this machine has. The rows come from the plan
// itself, while the warning and the download controls below depend on the separate missing count,
// so the two parts can change on different frames.
void guest_plan(const LauncherTheme* th, const TrelvikLauncherCNetplayCallbacks* t) {
  const int n = np_int(t, NP_LOBBY_MOD_COUNT);
  const int missing = np_int(t, NP_MISSING_MOD_COUNT);
  const int progress = np_int(t, NP_MOD_DOWNLOAD_PROGRESS, -1);
  bool by_image = false;
  ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), ImGuiChildFlags_Borders);
  auto get = np_slot<int (*)(void*, int, TrelvikLauncherCNetplayModPlan*)>(t, NP_LOBBY_MOD_GET);
  if (n == 0) ImGui::TextColored(tcol(th, kMuted), "%s", tr("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
  for (int i = 0; i < n && get; ++i) {
    TrelvikLauncherCNetplayModPlan r;
    memset(&r, 0, sizeof r);
    if (!get(t->user, i, &r)) continue;
    // The strings were filled in by a callback, so each is cut at its last byte before being
    // printed or searched.
    r.name[63] = r.version[31] = r.reason[95] = 0;
    if (r.installed)
      ImGui::TextColored(tcol(th, kSuccess), "OK");
    else
      ImGui::TextColored(tcol(th, kWarning), "--");
    // The reason text is the only sign here that a mod was built for another disc image. One such
    // entry is enough to add the warning that downloading will not help, though the download
    // button stays available.
    if (!r.installed && strstr(r.reason, "image")) by_image = true;
    ImGui::SameLine();
    ImGui::TextUnformatted(r.name);
    ImGui::SameLine();
    ImGui::TextColored(tcol(th, kMuted), "%s%s%s%s", r.version, r.installed ? "" : "  \xE2\x80\x94 ",
                       r.installed ? "" : (r.reason[0] ? r.reason : "not installed"),
                       r.built_in ? "  [built-in]" : "");
    ImGui::Separator();
  }
  ImGui::EndChild();
  if (missing > 0) {
    ImGui::Spacing();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
    ImGui::TextColored(tcol(th, kWarning), "%d mod(s) unavailable. The match cannot start until they are.", missing);
    if (by_image)
      ImGui::TextColored(tcol(th, kWarning), "%s",
                         tr("One or more mods target a different dump of this game than yours. Downloading "
                            "will not help \xE2\x80\x94 the host and you need the same disc image."));
    ImGui::TextColored(tcol(th, kMuted), "%s",
                       tr("Downloading runs the host's code on your machine. Only accept mods from a host you trust."));
    ImGui::PopTextWrapPos();
    // Values from 0 to 99 mean a transfer is running and give a bar with Cancel; 45 fills it to
    // 0.45. Anything else, 100 and the -1 default included, brings back the download button as
    // long as mods are still missing.
    if (progress >= 0 && progress <= 99) {
      ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(320, 0));
      ImGui::SameLine();
      if (ImGui::Button(tr("Cancel"), ImVec2(100, 0))) np_call(t, NP_CANCEL_MOD_DOWNLOAD);
    } else if (ImGui::Button(tr("Download from host"), ImVec2(200, 0))) {
      // Zero means the download was started and clears the shared status line. A missing callback
      // is handled like a failed one, so the click always gets an answer; lobby_mods prints the
      // text below the plan in the same frame.
      auto dl = np_slot<int (*)(void*)>(t, NP_DOWNLOAD_MODS);
      if (dl && dl(t->user) == 0)
        g_mod_status_text[0] = 0;
      else
        snprintf(g_mod_status_text, sizeof g_mod_status_text, "%s",
                 "Could not start the download \xE2\x80\x94 ask the host to re-open the lobby, or install "
                 "the mods manually.");
    }
    auto err = np_slot<int (*)(void*, char*, int)>(t, NP_MOD_TRANSFER_ERROR);
    char text[160] = "";
    if (err && err(t->user, text, sizeof text) && text[0]) {
      text[159] = 0;
      ImGui::TextColored(tcol(th, kWarning), "Transfer failed: %s", text);
    }
  } else if (n > 0) {
    ImGui::Spacing();
    ImGui::TextColored(tcol(th, kSuccess), "%s", tr("You have every mod this lobby needs."));
  }
}

// The model flag is the request to show the dialog and the popup follows it: a set flag opens the
// popup if it is not open yet. Host and guest share this frame and differ only in the body.
void lobby_mods(LauncherModel* m, const LauncherTheme* th, bool is_host) {
  if (!m->mod_provider) return;
  const TrelvikLauncherCNetplayCallbacks* t = m->netplay_callbacks;
  if (m->netplay_lobby_mods_open && !ImGui::IsPopupOpen("Lobby Mods")) ImGui::OpenPopup("Lobby Mods");
  bool open = m->netplay_lobby_mods_open != 0;
  if (!ImGui::BeginPopupModal("Lobby Mods", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
    // ImGui also returns false on the frame the title bar's close box is clicked. Clearing the
    // flag here keeps the check above from reopening the dialog on the next frame.
    m->netplay_lobby_mods_open = 0;
    return;
  }
  ImGui::TextColored(tcol(th, kMuted), "%s",
                     is_host ? tr("Everyone in this lobby runs the mods you pick here.")
                             : tr("The host picks this lobby's mods. You will run this set when the match starts."));
  ImGui::Spacing();
  if (is_host)
    host_mod_list(m, th, t);
  else
    guest_plan(th, t);
  if (g_mod_status_text[0]) ImGui::TextColored(tcol(th, kWarning), "%s", g_mod_status_text);
  ImGui::Spacing();
  if (ImGui::Button(tr("Close"), ImVec2(120, 0))) {
    open = false;
    ImGui::CloseCurrentPopup();
  }
  m->netplay_lobby_mods_open = open;
  ImGui::EndPopup();
}

// An integer field on a copy of the model's value, clamped on change and again when left.
void frames_field(const char* id, int32_t* value, int32_t lo, int32_t hi,
                  const TrelvikLauncherCNetplayCallbacks* t, int slot) {
  // The callback fires on each change, not just when the field is left. With limits 2 and 20,
  // entering 25 stores and sends 20, and entering 1 stores and sends 2, so the model does not hold
  // an out-of-range value from this field.
  int v = *value;
  ImGui::SetNextItemWidth(140);
  const bool changed = ImGui::InputInt(id, &v, 1);
  const bool left = ImGui::IsItemDeactivatedAfterEdit();
  if (changed || left) {
    v = v < lo ? lo : (v > hi ? hi : v);
    *value = v;
    np_call_i(t, slot, v);
  }
}

// The button's click result is ignored; it exists as a square hover target for the text. Since
// tooltip() accepts disabled items, the prediction help can be read while that section is locked.
void help_button(const char* id, const char* text) {
  ImGui::SameLine();
  const float fh = ImGui::GetFrameHeight();
  ImGui::Button(id, ImVec2(fh, fh));
  tooltip(text);
}

// Edits go into the model at once and, where a callback exists for them, to the netplay layer, so
// there is no apply or cancel step. Closing the dialog undoes nothing.
void lobby_settings(LauncherModel* m, const LauncherTheme* th) {
  const TrelvikLauncherCNetplayCallbacks* t = m->netplay_callbacks;
  if (m->netplay_lobby_settings_open && !ImGui::IsPopupOpen("Lobby Settings")) ImGui::OpenPopup("Lobby Settings");
  bool open = m->netplay_lobby_settings_open != 0;
  if (!ImGui::BeginPopupModal("Lobby Settings", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
    m->netplay_lobby_settings_open = 0;
    return;
  }
  const ImVec4 muted = tcol(th, kMuted);
  // The netplay layer's value wins when it offers one; the model's copy is the fallback. The
  // checkbox is worded the other way round, hence the two negations between the stored flag and
  // the widget.
  const bool rollback = np_slot<void*>(t, NP_ROLLBACK_ENABLED) ? np_int(t, NP_ROLLBACK_ENABLED) != 0
                                                               : m->netplay_rollback != 0;
  bool disable = !rollback;
  if (ImGui::Checkbox(tr("Disable Rollback"), &disable)) {
    m->netplay_rollback = disable ? 0 : 1;
    np_call_i(t, NP_SET_ROLLBACK, m->netplay_rollback);
  }
  tooltip(tr("Off (default): invent missing remote inputs and correct with rollback episodes "
             "(match_caps.rollback=1).\n\nOn: force delay-sync for the match. Manual Input Prediction is "
             "locked out; only Input Delay applies."));
  // Taken from the checkbox after it was drawn, so the prediction section locks or unlocks in the
  // same frame as the click.
  const bool rollback_now = !disable;

  ImGui::Spacing();
  ImGui::TextUnformatted(tr("Manual Input Delay"));
  ImGui::SameLine();
  ImGui::TextColored(muted, "%s", tr("(frames)"));
  bool manual = m->netplay_manual_delay != 0;
  // This flag stays in the model and is not sent anywhere from here. start_match reads it: when it
  // is off, the automatic delay overwrites the frame value edited to the right.
  if (ImGui::Checkbox("##manual_input_delay", &manual)) m->netplay_manual_delay = manual;
  tooltip(tr("Off (default): at match start the host sets input delay from the highest peer latency in the "
             "lobby.\n\nOn: use the frame value to the right for every player."));
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->netplay_manual_delay);
  frames_field("##lobby_input_delay", &m->netplay_input_delay, 2, 20, t, NP_SET_INPUT_DELAY);
  ImGui::EndDisabled();
  // Delay-sync never picks fewer than 4 frames, so the help says so.
  help_button("?##input_delay_help",
              tr("Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D "
                 "from max peer RTT (\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 3, "
                 "50\xE2\x80\x93" "80 \xE2\x86\x92 4, 80\xE2\x80\x93" "120 \xE2\x86\x92 6,\n  120\xE2\x80\x93" "160 "
                 "\xE2\x86\x92 7, then steps up (floor 3).\nForced TURN floors at 6 (lobby RTT underestimates the "
                 "relay path).\n\nWith delay-sync (Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a "
                 "3-frame jitter pad:\n  D = ceil(RTT_ms / 33.3) + 3  (min 4, max 20)\n\nToo low stalls when "
                 "packets arrive late. Too high adds input lag for everyone."));

  ImGui::Spacing();
  ImGui::TextUnformatted(tr("Manual Input Prediction"));
  ImGui::SameLine();
  ImGui::TextColored(muted, "%s", tr("(frames)"));
  // Two nested disabled scopes: the outer one locks the whole section under delay-sync, the inner
  // one just the number while prediction is automatic. The stored values survive the lock and
  // return when rollback is switched on again.
  ImGui::BeginDisabled(!rollback_now);
  bool manual_p = m->netplay_manual_prediction != 0;
  if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) m->netplay_manual_prediction = manual_p;
  tooltip(tr("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the "
             "frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync)."));
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->netplay_manual_prediction);
  frames_field("##lobby_input_prediction", &m->netplay_input_prediction, 2, 16, t, NP_SET_INPUT_PREDICTION);
  ImGui::EndDisabled();
  help_button("?##input_prediction_help",
              tr("How far ahead of the remote tip a peer may invent hold-last inputs before stalling "
                 "(phase_lock).\n\nTip: prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D "
                 "(clamped 6..16).\nManual: keep the same relationship unless you are deliberately tuning.\n\n"
                 "Outside this window the fast peer freezes until the buffer refills; sustained freezes raise "
                 "delay."));
  ImGui::EndDisabled();

  ImGui::Spacing();
  // Without support for this option nothing is drawn and the stored setting is left alone. The new
  // value is written to the model's settings as well as sent, because start_match hands those
  // settings to the start callback.
  if (launcher_model_multitap_analog_available(m)) {
    bool on = np_slot<void*>(t, NP_MULTITAP_ANALOG) ? np_int(t, NP_MULTITAP_ANALOG) != 0
                                                    : m->settings.multitap_analog != 0;
    if (ImGui::Checkbox(tr("Multitap analog (hack)"), &on)) {
      m->settings.multitap_analog = on ? 1 : 0;
      np_call_i(t, NP_SET_MULTITAP_ANALOG, m->settings.multitap_analog);
    }
    tooltip(tr("Host-enforced DualShock sticks on multitap tap seats for this match "
               "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host setting at "
               "launch."));
    ImGui::Spacing();
  }
  if (ImGui::Button(tr("Close"), ImVec2(120, 0))) {
    open = false;
    ImGui::CloseCurrentPopup();
  }
  m->netplay_lobby_settings_open = open;
  ImGui::EndPopup();
}

}  // namespace

// Must run while the room window's popup is still being built, so that both dialogs stack on top
// of it. Guests do not get the settings dialog at all.
void draw_netplay_lobby_dialogs(LauncherModel* m, const LauncherTheme* th, bool is_host) {
  lobby_mods(m, th, is_host);
  if (is_host) lobby_settings(m, th);
}
