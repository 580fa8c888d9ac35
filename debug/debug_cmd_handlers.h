// The command handlers the table (debug_commands.cpp) names, one block per family file, and
// what the server's start-up calls in those files. Internal to debug/: the server, the family
// files and their tests include it. Each handler takes the request id and the whole request
// line and answers through the writers of debug/debug_cmd.h.
#pragma once

#include "debug/debug_cmd.h"

// Start-up of the families whose commands keep stores or settings, called once by
// debug_server_init after the socket listens.
void debug_cmd_exec_start(void);     // clears the watchpoint table
void debug_cmd_frames_start(void);   // the frame history (count 0), the snapshot addresses cleared
void debug_cmd_fntrace_start(void);  // the entry and exit rings, their filter, the armed targets
void debug_cmd_wtrace_start(void);   // the write, read and I/O trace rings and their start ranges
void debug_cmd_gpu_start(void);      // the GP1 trace store
void debug_cmd_bios_start(void);     // the event-control-block ring

// The pc probe table from PSX_QM_INTRO_PROBE and PSX_PC_PROBE (start-up, before the socket).
void pc_probe_arm_from_env(void);
// Adds a list of addresses to the pc probe table (the reader of pcs and PSX_PC_PROBE).
void pc_probe_parse_list(const char* text);
// The phase sampler thread; started once per process.
void debug_phase_sampler_start(void);

// ---- debug_cmd_rings.cpp: the event ring, parity, device, latency, starvation and card rings ----
void handle_starv_ring(int id, const char* line);
void handle_parity_dump(int id, const char* line);
void handle_parity_ctl(int id, const char* line);
void handle_devtrace_dump(int id, const char* line);
void handle_devtrace_ctl(int id, const char* line);
void handle_latency(int id, const char* line);
void handle_card_read_summary(int id, const char* line);
void handle_card_read_summary_reset(int id, const char* line);
void handle_card_data_writes(int id, const char* line);
void handle_card_data_writes_reset(int id, const char* line);
void handle_event_ring_dump(int id, const char* line);
void handle_event_ring_tail(int id, const char* line);
void handle_event_ring_clear(int id, const char* line);

// ---- debug_cmd_profile.cpp: the phase sampler and the profiles ----
void handle_phase_profile(int id, const char* line);
void handle_phase_hot(int id, const char* line);
void handle_stack_profile(int id, const char* line);
void handle_ce_profile(int id, const char* line);

// ---- debug_cmd_probe.cpp: pc probes ----
void handle_pc_probe_arm(int id, const char* line);
void handle_pc_probe_dump(int id, const char* line);
void handle_pc_probe_clear(int id, const char* line);

// ---- debug_cmd_exec.cpp: execution control, registers and memory ----
void handle_vsync_query_hle(int id, const char* line);
void handle_warm_cd_route(int id, const char* line);
void handle_idle_skip(int id, const char* line);
void handle_ping(int id, const char* line);
void handle_xlate(int id, const char* line);
void handle_game_options(int id, const char* line);
void handle_get_registers(int id, const char* line);
void handle_read_ram(int id, const char* line);
void handle_write_ram(int id, const char* line);
void handle_kernel_bless(int id, const char* line);
void handle_mem_words(int id, const char* line);
void handle_watch(int id, const char* line);
void handle_unwatch(int id, const char* line);
void handle_freeze_check(int id, const char* line);
void handle_cyc_watch(int id, const char* line);
void handle_cyc_watch_dump(int id, const char* line);
void handle_cyc_watch_clear(int id, const char* line);
void handle_capture_freeze(int id, const char* line);
void handle_pause(int id, const char* line);
void handle_continue(int id, const char* line);
void handle_step(int id, const char* line);
void handle_run_to_frame(int id, const char* line);
void handle_quit(int id, const char* line);

// ---- debug_cmd_frames.cpp: frame records and snapshots ----
void handle_frame(int id, const char* line);
void handle_frame_fingerprint(int id, const char* line);
void handle_record_frame(int id, const char* line);
void handle_record_frame_dump(int id, const char* line);
void handle_record_reads_dump(int id, const char* line);
void handle_savestate(int id, const char* line);
void handle_savestate_status(int id, const char* line);
void handle_history(int id, const char* line);
void handle_get_frame(int id, const char* line);
void handle_frame_range(int id, const char* line);
void handle_frame_timeseries(int id, const char* line);
void handle_first_failure(int id, const char* line);
void handle_read_frame_ram(int id, const char* line);
void handle_set_snapshot(int id, const char* line);
void handle_get_snapshots(int id, const char* line);

// ---- debug_cmd_fntrace.cpp: function traces ----
void handle_fntrace_arm(int id, const char* line);
void handle_fntrace_arm_clear(int id, const char* line);
void handle_fntrace_armed(int id, const char* line);
void handle_fntrace_clear(int id, const char* line);
void handle_fntrace_dump(int id, const char* line);
void handle_fn_filter(int id, const char* line);
void handle_fn_disable(int id, const char* line);
void handle_fn_clear(int id, const char* line);
void handle_fn_stats(int id, const char* line);
void handle_fn_entry_dump(int id, const char* line);
void handle_fn_entry_tail(int id, const char* line);
void handle_fn_exit_dump(int id, const char* line);

// ---- debug_cmd_wtrace.cpp: write, read and I/O traces ----
void handle_wtrace_add(int id, const char* line);
void handle_wtrace_del(int id, const char* line);
void handle_wtrace_disarm_all(int id, const char* line);
void handle_wtrace_clear(int id, const char* line);
void handle_wtrace_ranges(int id, const char* line);
void handle_wtrace_dump(int id, const char* line);
void handle_wtrace_stats(int id, const char* line);
void handle_wtrace_boot_dump(int id, const char* line);
void handle_wtrace_boot_summary(int id, const char* line);
void handle_wtrace_boot_stats(int id, const char* line);
void handle_wtrace_boot_clear(int id, const char* line);
void handle_wtrace_all_dump(int id, const char* line);
void handle_wtrace_all_stats(int id, const char* line);
void handle_wtrace_all_reset(int id, const char* line);
void handle_wtrace_trans_dump(int id, const char* line);
void handle_wtrace_trans_stats(int id, const char* line);
void handle_wtrace_trans_reset(int id, const char* line);
void handle_call_focus_dump(int id, const char* line);
void handle_call_focus_stats(int id, const char* line);
void handle_call_focus_reset(int id, const char* line);
void handle_wtrace_range(int id, const char* line);
void handle_mmio_dump(int id, const char* line);
void handle_mmio_clear(int id, const char* line);
void handle_rtrace_dump(int id, const char* line);
void handle_rtrace_clear(int id, const char* line);
void handle_rtrace_arm(int id, const char* line);
void handle_rtrace_ranges(int id, const char* line);
void handle_rtrace_stats(int id, const char* line);

// ---- debug_cmd_sound.cpp: sound and pacing ----
void handle_spu_status(int id, const char* line);
void handle_spu_voices(int id, const char* line);
void handle_spu_ram(int id, const char* line);
void handle_spu_events(int id, const char* line);
void handle_spu_events_reset(int id, const char* line);
void handle_audio_stats(int id, const char* line);
void handle_audio_wav(int id, const char* line);
void handle_audio_events(int id, const char* line);
void handle_pace_state(int id, const char* line);

// ---- debug_cmd_input.cpp: controller ports, memory cards and input ----
void handle_sio_state(int id, const char* line);
// Takes no request keys and answers for both card slots at once, under "slot0" and "slot1". A slot
// without a card path still gets its object, with an empty path string.
void handle_mc_status(int id, const char* line);
// Keys: slot (0 or 1, default 0), offset (default 0) and len (default 256). A len that runs past
// the end of the card is shortened, not refused, and the reply's "len" is the number of bytes
// really read. An offset exactly at the card's end passes the range check but leaves nothing to
// read, so it gets the "slot empty or read failed" error.
void handle_card_buffer_dump(int id, const char* line);
// Takes no request keys. The counters are grouped under "by_device" in the fixed order card, pad,
// none, and the reply goes out in several writes that together form one line.
void handle_sio_arm_audit(int id, const char* line);
// Takes no request keys. "last_break_reason" is one of idle, mode_clear, capped or n/a, the last
// standing for every code other than 1, 2 and 3.
void handle_sio_burst_stats(int id, const char* line);
// Key: count (default 64, kept between 1 and the ring size). The newest records are sent, the
// oldest of them first, and "count" in the reply is the smaller of the request and the total
// recorded.
void handle_sio_trace(int id, const char* line);
// Needs a seq of 0 or more; before (default 8) and after (default 16) widen the window around it.
// Seq 100 with the defaults asks for 92 to 116, cut to what the ring still holds. A seq outside
// the held range is no error: the list just covers whatever part of the window exists, possibly
// none.
void handle_sio_trace_window(int id, const char* line);
// Accepts count, addr_lo and addr_hi but answers with success, zero totals and an empty list
// whatever they hold.
void handle_sio_pc_trace(int id, const char* line);
// Fails with "missing byte_seq" when that key is absent or negative; otherwise it echoes the key
// beside an empty list, so a caller must read "emitted" and not "ok" to learn whether there is
// data.
void handle_sio_pc_window(int id, const char* line);
// Accepts count and answers with success, zero totals and an empty list.
void handle_sio_ctrl_reg_trace(int id, const char* line);
// Has the same byte_seq requirement and the same empty reply as handle_sio_pc_window, but does not
// look at the address keys.
void handle_sio_ctrl_reg_window(int id, const char* line);
// Acknowledges the request and changes nothing, since no such trace is kept.
void handle_sio_ctrl_reg_clear(int id, const char* line);
// Key: count (default 200, at most 65536), which is echoed although the list is empty. "filtered"
// tells whether addr_lo or addr_hi was present as a string, not whether anything was filtered out.
void handle_card_trace_dump(int id, const char* line);
// Keys: count (default 16) and slot (negative or absent for both slots). Closed transactions come
// first, oldest to newest, and the one still in progress, if it matches the slot, comes last with
// "live" true. The slot filter works on the last count transactions, so a filtered reply can hold
// fewer than asked even when older matches exist in the log.
void handle_card_txn_dump(int id, const char* line);
// Keys: count (default 64) and src (1 for card, 2 for pad, negative or absent for both). As in
// handle_card_txn_dump, the filter is applied after the newest records are picked.
void handle_sio_irq_dump(int id, const char* line);
// Needs a byte_seq of 0 or more, with before (default 8), after (default 16) and an optional src.
// The window is measured in byte sequence numbers, which tie an interrupt to a record of
// handle_sio_trace, and not in the interrupt's own "seq". The whole ring is searched, so the
// filter loses no match that is still held.
void handle_sio_irq_window(int id, const char* line);
// Key: count (default 64). Unlike the SIO dumps, which raise a low count to 1, a zero or negative
// count here gives an empty list; "total" and "armed" are still filled, so it serves as a cheap
// status query.
void handle_card_handoff(int id, const char* line);
// Needs buttons, read with the hex reader, and takes optional sticks lx, ly, rx and ry. The word
// is held until another input command replaces or clears it. A running route is not stopped and
// goes first, so the word only shows once the route has ended.
void handle_set_input(int id, const char* line);
// Needs buttons, read with the integer reader and not the hex reader of handle_set_input, and
// takes optional frames (default 2) and sticks. Frames are counted in reads of the pad word; 0 or
// less holds the word as handle_set_input does.
void handle_press(int id, const char* line);
// Takes no request keys. It shows what the SIO side reports for both ports next to the injected
// state; an "override" of -1 means that no word is injected, and a running route is not shown here
// but by handle_input_route_status.
void handle_pad_status(int id, const char* line);
// Returns the pad to uninjected input: route stopped, word dropped, sticks centred and inactive.
// The route's steps survive, so handle_input_route_start can play them again, and the turbo flag
// is left as it was.
void handle_clear_input(int id, const char* line);
// Stops the route and forgets its steps. The word and sticks set by handle_set_input or
// handle_press stay in force.
void handle_input_route_clear(int id, const char* line);
// Needs frames of at least 1 and buttons from 0 to 0xFFFF. Adds one step at the end and answers
// with the new step count. It is refused while a route runs, so the order of calls is clear,
// append for each step, then start.
void handle_input_route_append(int id, const char* line);
// Plays the appended steps from the first one and drops any injected word and sticks. The reply's
// "start_frame" is the frame counter at the time of the request, which lets a caller line later
// records up with the route.
void handle_input_route_start(int id, const char* line);
// Halts the route but keeps its steps and its index. There is no resume: the next start begins at
// step 0 again.
void handle_input_route_stop(int id, const char* line);
// Takes no request keys. After a route has run to its end, "active" is false and "index" equals
// "steps"; after a stop, "index" still names the step it was halted in.
void handle_input_route_status(int id, const char* line);
// Key: enabled, or on when enabled is absent or negative. Any positive value switches turbo on and
// 0 switches it off; with neither key usable the request fails and the flag keeps its value.
void handle_turbo(int id, const char* line);
// Reports the flag set by handle_turbo as 0 or 1 without changing it.
void handle_turbo_state(int id, const char* line);
// Accepts count, newest and before but answers with zero totals and an empty list.
void handle_card_mgr_trace(int id, const char* line);
// Acknowledges the request and changes nothing, matching the empty list of handle_card_mgr_trace.
void handle_card_mgr_clear(int id, const char* line);

// ---- debug_cmd_irq.cpp: interrupts, timers and DMA ----
void handle_irq_state(int id, const char* line);
void handle_cycles_to_next_event(int id, const char* line);
void handle_timers_state(int id, const char* line);
void handle_dma_state(int id, const char* line);
void handle_dma_trace_dump(int id, const char* line);
void handle_dma_trace_clear(int id, const char* line);
void handle_dma_cdrom_history(int id, const char* line);
void handle_imask_trace(int id, const char* line);
void handle_irqctx_ring(int id, const char* line);
void handle_cd_read_log(int id, const char* line);
// "[", the first `count` words as "0x%08X" strings, "]" at text + *pos, advancing *pos; words
// stop once *pos reaches size - 16, the bracket is always closed.
void append_word_array(char* text, size_t size, size_t* pos, const uint32_t* words, uint32_t count);

// ---- debug_cmd_cdrom.cpp: CD-ROM, loading and MDEC ----
void handle_cdrom_state(int id, const char* line);
void handle_cdrom_sector_dump(int id, const char* line);
void handle_cdrom_sector_history(int id, const char* line);
void handle_cdrom_sector_history_clear(int id, const char* line);
void handle_cdrom_command_history(int id, const char* line);
void handle_cdrom_command_history_clear(int id, const char* line);
void handle_cdrom_trace_dump(int id, const char* line);
void handle_cdrom_trace_clear(int id, const char* line);
void handle_cdrom_timing_dump(int id, const char* line);
void handle_mdec_state(int id, const char* line);
void handle_mdec_trace(int id, const char* line);
void handle_fmv_state(int id, const char* line);
void handle_mdec_trace_clear(int id, const char* line);
void handle_cdrom_instant_rate(int id, const char* line);
void handle_cd_overwrite(int id, const char* line);
void handle_cdrom_bursts(int id, const char* line);
void handle_cdrom_timing(int id, const char* line);
void handle_turbo_loads(int id, const char* line);
void handle_turbo_audio_sink(int id, const char* line);
void handle_load_transitions(int id, const char* line);

// ---- debug_cmd_gpu.cpp: GPU state and screenshots ----
void handle_gpu_state(int id, const char* line);
void handle_scanline(int id, const char* line);
void handle_vram_peek(int id, const char* line);
void handle_vblank_rate(int id, const char* line);
void handle_gp1_dump(int id, const char* line);
void handle_present_screenshot(int id, const char* line);
void handle_screenshot_file(int id, const char* line);
void handle_screenshot_hires(int id, const char* line);
void handle_present_shot(int id, const char* line);
void handle_present_shot_seq(int id, const char* line);
void handle_display_ring_get(int id, const char* line);
void handle_display_ring_aux(int id, const char* line);
void handle_display_ring_stats(int id, const char* line);
void handle_dump_buffer(int id, const char* line);
void handle_wide_full(int id, const char* line);
void handle_wide_shot(int id, const char* line);
void handle_gpu_opcodes(int id, const char* line);
void handle_gpu_ring_stats(int id, const char* line);
void handle_gpu_frame_dump(int id, const char* line);
void handle_capture_quads(int id, const char* line);
void handle_get_quads(int id, const char* line);

// ---- debug_cmd_ws.cpp: widescreen, geometry and GTE ----
void handle_geom_correction(int id, const char* line);
void handle_pgxp(int id, const char* line);
void handle_ws_aspect_cone_site(int id, const char* line);
void handle_ws_margin(int id, const char* line);
void handle_ws_hud_mode(int id, const char* line);
void handle_ws_aspect(int id, const char* line);
void handle_ws_nw(int id, const char* line);
void handle_ws_backdrop_ring(int id, const char* line);
void handle_ws_ui_groups(int id, const char* line);
void handle_ws_backdrop_margin(int id, const char* line);
void handle_ws_backdrop_stretch(int id, const char* line);
void handle_ws_dbg_stretch(int id, const char* line);
void handle_ws_far_threshold(int id, const char* line);
void handle_ws_dome(int id, const char* line);
void handle_ws_dome_probe(int id, const char* line);
void handle_ws_census(int id, const char* line);
void handle_kv9t_freshfix(int id, const char* line);
void handle_gte_state(int id, const char* line);
void handle_gte_ring_dump(int id, const char* line);
void handle_gte_intpl_dump(int id, const char* line);
void handle_gte_frame_stats(int id, const char* line);
void handle_gte_latch_dump(int id, const char* line);

// ---- debug_cmd_render.cpp: renderer and presenter diagnostics ----
void handle_vk_perf(int id, const char* line);
void handle_gl_coh_ring(int id, const char* line);
void handle_gl_present_ring(int id, const char* line);
void handle_present_ring(int id, const char* line);
void handle_frame_perf(int id, const char* line);
void handle_gl_ws_ablate(int id, const char* line);
void handle_gl_interp(int id, const char* line);
void handle_gl_wide_fast(int id, const char* line);
void handle_synth_recurse(int id, const char* line);
void handle_gl_fbo_peek(int id, const char* line);
void handle_gl_vram_diff(int id, const char* line);

// ---- debug_cmd_interp.cpp: interpreter, lockstep and guest-code watches ----
void handle_data_shards(int id, const char* line);
void handle_lockstep(int id, const char* line);
void handle_lockstep_func(int id, const char* line);
void handle_xprobe(int id, const char* line);
void handle_xprobe_arm(int id, const char* line);
void handle_xprobe_watch(int id, const char* line);
void handle_dirty_ram_stats(int id, const char* line);
void handle_dirty_ram_unsupported(int id, const char* line);
void handle_dirty_block_log(int id, const char* line);
void handle_dirty_flow_log(int id, const char* line);
void handle_dirty_insn_log(int id, const char* line);
void handle_dirty_insn_dump_file(int id, const char* line);
void handle_dirty_block_dump_file(int id, const char* line);
void handle_dirty_break_range(int id, const char* line);
void handle_dirty_break_clear(int id, const char* line);
void handle_dirty_break_state(int id, const char* line);
void handle_dirty_insn_gate(int id, const char* line);
void handle_insn_freeze(int id, const char* line);
void handle_insn_freeze_status(int id, const char* line);
void handle_insn_freeze_target(int id, const char* line);
void handle_s3_smear_watch(int id, const char* line);
void handle_callret_watch(int id, const char* line);
void handle_insn_freeze_snapshot(int id, const char* line);
void handle_ra_load_watch(int id, const char* line);

// ---- debug_cmd_bios.cpp: BIOS, threads and kernel traces ----
void handle_chain_trace(int id, const char* line);
void handle_restore_trace(int id, const char* line);
void handle_restore_trace_window(int id, const char* line);
void handle_restore_trace_clear(int id, const char* line);
void handle_thread_trace(int id, const char* line);
void handle_thread_trace_clear(int id, const char* line);
void handle_thread_ctx_ring(int id, const char* line);
void handle_sreg_trace_dump(int id, const char* line);
void handle_sreg_trace_find(int id, const char* line);
void handle_sreg_trace_stats(int id, const char* line);
void handle_sreg_trace_clear(int id, const char* line);
void handle_probe_trace(int id, const char* line);
void handle_probe_clear(int id, const char* line);
void handle_unknown_dispatch_log(int id, const char* line);
void handle_bioscall_dump(int id, const char* line);
void handle_bios_info(int id, const char* line);
void handle_hle_dump(int id, const char* line);
void handle_evcb_snapshot(int id, const char* line);
void handle_evcb_walk_dump(int id, const char* line);
void handle_evcb_walk_stats(int id, const char* line);
void handle_d44_ring(int id, const char* line);
void handle_sp_ring(int id, const char* line);
void handle_disp_ring(int id, const char* line);
void handle_a0_history(int id, const char* line);
void handle_c0_history(int id, const char* line);
void handle_dispatch_stats(int id, const char* line);
void handle_dispatch_check(int id, const char* line);
void handle_dispatch_tail(int id, const char* line);

// ---- debug_cmd_overlay.cpp: overlays and autocompile ----
void handle_overlay_dump(int id, const char* line);
void handle_overlay_loader_status(int id, const char* line);
void handle_overlay_candidates(int id, const char* line);
void handle_overlay_native_ring(int id, const char* line);
void handle_overlay_irq_suppress_on(int id, const char* line);
void handle_overlay_irq_suppress_off(int id, const char* line);
void handle_overlay_irq_ratelimit(int id, const char* line);
void handle_overlay_native_event_granularity(int id, const char* line);
void handle_overlay_diff_on(int id, const char* line);
void handle_overlay_diff_off(int id, const char* line);
void handle_overlay_shadow_dump(int id, const char* line);
void handle_overlay_shadow_detail(int id, const char* line);
void handle_overlay_fp_dump(int id, const char* line);
void handle_overlay_native_on(int id, const char* line);
void handle_overlay_native_off(int id, const char* line);
void handle_overlay_native_block(int id, const char* line);
void handle_overlay_cps_probe(int id, const char* line);
void handle_overlay_capture_dump(int id, const char* line);
void handle_autocompile_status(int id, const char* line);
void handle_autocompile_run(int id, const char* line);
void handle_overlay_rescan(int id, const char* line);
