#include "app/ipc/catalogue.hpp"

#include <array>

#include "core/i18n.hpp"

namespace brimcott_framesift_lib::ipc {

namespace {

constexpr CatalogueEntry kCatalogue[] = {
    {"about_close", Mode::Task, Owner::Shell},
    {"about_info", Mode::Sync, Owner::Shell},
    {"about_show_licenses", Mode::Task, Owner::Shell},
    {"app_info", Mode::Sync, Owner::Shell},
    {"create_project", Mode::Task, Owner::Shell},
    {"delete_project", Mode::Task, Owner::Shell},
    {"frontend_ready", Mode::Task, Owner::Shell},
    {"get_preferences", Mode::Task, Owner::Shell},
    {"grid_place", Mode::Task, Owner::Shell},
    {"list_projects", Mode::Task, Owner::Shell},
    {"open_project", Mode::Task, Owner::Shell},
    {"open_third_party_notices", Mode::Sync, Owner::Shell},
    {"rename_project", Mode::Task, Owner::Shell},
    {"save_grid_place", Mode::Task, Owner::Shell},
    {"save_preferences", Mode::Task, Owner::Shell},
    {"set_menu_state", Mode::Task, Owner::Shell},
    {"set_ui_language", Mode::Sync, Owner::Shell},
    {"splash_done", Mode::Task, Owner::Shell},
    {"splash_info", Mode::Sync, Owner::Shell},
    {"cancel_processing", Mode::Task, Owner::Library},
    {"choose_photo_folders", Mode::Blocking, Owner::Library},
    {"create_project_from_folders", Mode::Task, Owner::Library},
    {"delete_photos", Mode::Task, Owner::Library},
    {"get_photo_cards", Mode::Task, Owner::Library},
    {"get_photo_detail", Mode::Task, Owner::Library},
    {"import_folders", Mode::Task, Owner::Library},
    {"missing_photos", Mode::Task, Owner::Library},
    {"photo_facets", Mode::Task, Owner::Library},
    {"pick_and_import_folders", Mode::Blocking, Owner::Library},
    {"prioritize_photos", Mode::Task, Owner::Library},
    {"processing_status", Mode::Task, Owner::Library},
    {"project_drives", Mode::Task, Owner::Library},
    {"query_photo_ids", Mode::Task, Owner::Library},
    {"remove_folder", Mode::Task, Owner::Library},
    {"remove_missing_photos", Mode::Task, Owner::Library},
    {"rename_photo", Mode::Task, Owner::Library},
    {"rescan_project", Mode::Task, Owner::Library},
    {"restore_selection", Mode::Task, Owner::Library},
    {"resume_processing", Mode::Task, Owner::Library},
    {"reveal_photo", Mode::Task, Owner::Library},
    {"reveal_photos", Mode::Task, Owner::Library},
    {"section_counts", Mode::Task, Owner::Library},
    {"set_color_label", Mode::Task, Owner::Library},
    {"set_decision", Mode::Task, Owner::Library},
    {"set_decisions", Mode::Task, Owner::Library},
    {"set_rating", Mode::Task, Owner::Library},
    {"share_photos", Mode::Sync, Owner::Library},
    {"toggle_favorite", Mode::Task, Owner::Library},
    {"cache_size", Mode::Blocking, Owner::Storage},
    {"clear_cache", Mode::Blocking, Owner::Storage},
    {"delete_catalog_backup", Mode::Blocking, Owner::Storage},
    {"remove_orphan_caches", Mode::Blocking, Owner::Storage},
    {"reveal_cache_folder", Mode::Sync, Owner::Storage},
    {"storage_report", Mode::Blocking, Owner::Storage},
    {"ai_status", Mode::Blocking, Owner::Ai},
    {"cancel_model_download", Mode::Task, Owner::Ai},
    {"choose_ai_runtime", Mode::Blocking, Owner::Ai},
    {"download_model", Mode::Task, Owner::Ai},
    {"import_model", Mode::Blocking, Owner::Ai},
    {"remove_model", Mode::Task, Owner::Ai},
    {"reveal_model_download", Mode::Task, Owner::Ai},
    {"set_ai_settings", Mode::Task, Owner::Ai},
    {"apply_group_action", Mode::Task, Owner::Similarity},
    {"clock_offset_from_pair", Mode::Task, Owner::Similarity},
    {"create_group", Mode::Task, Owner::Similarity},
    {"get_group", Mode::Task, Owner::Similarity},
    {"get_grouping_settings", Mode::Task, Owner::Similarity},
    {"get_photo_analysis", Mode::Task, Owner::Similarity},
    {"get_scoring_config", Mode::Task, Owner::Similarity},
    {"group_of_photo", Mode::Task, Owner::Similarity},
    {"list_camera_clocks", Mode::Task, Owner::Similarity},
    {"list_groups", Mode::Task, Owner::Similarity},
    {"list_moments", Mode::Task, Owner::Similarity},
    {"merge_moment", Mode::Task, Owner::Similarity},
    {"moment_of_photo", Mode::Task, Owner::Similarity},
    {"redetect_moments", Mode::Task, Owner::Similarity},
    {"regroup_project", Mode::Task, Owner::Similarity},
    {"remove_from_group", Mode::Task, Owner::Similarity},
    {"rename_moment", Mode::Task, Owner::Similarity},
    {"restore_group", Mode::Task, Owner::Similarity},
    {"set_camera_clocks", Mode::Task, Owner::Similarity},
    {"set_group_best", Mode::Task, Owner::Similarity},
    {"set_group_reviewed", Mode::Task, Owner::Similarity},
    {"set_grouping_settings", Mode::Task, Owner::Similarity},
    {"set_scoring", Mode::Task, Owner::Similarity},
    {"split_moment", Mode::Task, Owner::Similarity},
    {"suggest_camera_clocks", Mode::Blocking, Owner::Similarity},
    {"ungroup", Mode::Task, Owner::Similarity},
    {"assign_face", Mode::Task, Owner::People},
    {"assign_face_to_new_person", Mode::Task, Owner::People},
    {"faces_of_photo", Mode::Task, Owner::People},
    {"keep_people_apart", Mode::Task, Owner::People},
    {"list_people", Mode::Task, Owner::People},
    {"lookalike_people", Mode::Blocking, Owner::People},
    {"merge_people", Mode::Task, Owner::People},
    {"recognize_people", Mode::Blocking, Owner::People},
    {"rename_person", Mode::Task, Owner::People},
    {"set_person_hidden", Mode::Task, Owner::People},
    {"set_person_private", Mode::Task, Owner::People},
    {"set_person_vip", Mode::Task, Owner::People},
    {"apply_auto_cull", Mode::Task, Owner::Taste},
    {"auto_cull_reasons", Mode::Task, Owner::Taste},
    {"forget_taste", Mode::Task, Owner::Taste},
    {"learn_taste", Mode::Blocking, Owner::Taste},
    {"plan_auto_cull", Mode::Blocking, Owner::Taste},
    {"taste_status", Mode::Task, Owner::Taste},
    {"auto_develop", Mode::Task, Owner::Develop},
    {"get_develops", Mode::Task, Owner::Develop},
    {"restore_develops", Mode::Task, Owner::Develop},
    {"save_develop", Mode::Task, Owner::Develop},
    {"apply_develop_preset", Mode::Blocking, Owner::Looks},
    {"apply_lut", Mode::Task, Owner::Looks},
    {"create_develop_preset", Mode::Task, Owner::Looks},
    {"delete_develop_preset", Mode::Task, Owner::Looks},
    {"import_lightroom_presets", Mode::Blocking, Owner::Looks},
    {"import_lut_files", Mode::Blocking, Owner::Looks},
    {"import_luts", Mode::Blocking, Owner::Looks},
    {"list_develop_presets", Mode::Task, Owner::Looks},
    {"list_luts", Mode::Blocking, Owner::Looks},
    {"read_lightroom_edits", Mode::Blocking, Owner::Looks},
    {"remove_lut", Mode::Task, Owner::Looks},
    {"rename_develop_preset", Mode::Task, Owner::Looks},
    {"update_lut", Mode::Task, Owner::Looks},
    {"add_to_collection", Mode::Task, Owner::Export},
    {"cancel_export", Mode::Task, Owner::Export},
    {"count_edited_photos", Mode::Task, Owner::Export},
    {"count_withheld_photos", Mode::Task, Owner::Export},
    {"create_collection", Mode::Task, Owner::Export},
    {"delete_collection", Mode::Task, Owner::Export},
    {"face_blur_check", Mode::Blocking, Owner::Export},
    {"face_data_summary", Mode::Task, Owner::Export},
    {"face_retention_status", Mode::Task, Owner::Export},
    {"get_export_preferences", Mode::Task, Owner::Export},
    {"list_collections", Mode::Task, Owner::Export},
    {"pick_export_destination", Mode::Blocking, Owner::Export},
    {"pick_watermark_logo", Mode::Blocking, Owner::Export},
    {"release_withheld_photos", Mode::Task, Owner::Export},
    {"remove_face_data", Mode::Blocking, Owner::Export},
    {"remove_from_collection", Mode::Task, Owner::Export},
    {"rename_collection", Mode::Task, Owner::Export},
    {"render_export_preview", Mode::Blocking, Owner::Export},
    {"resume_face_recognition", Mode::Task, Owner::Export},
    {"reveal_export", Mode::Task, Owner::Export},
    {"start_export", Mode::Blocking, Owner::Export},
    {"cancel_ingest", Mode::Task, Owner::Ingest},
    {"describe_ingest_targets", Mode::Task, Owner::Ingest},
    {"eject_card", Mode::Blocking, Owner::Ingest},
    {"get_ingest_settings", Mode::Task, Owner::Ingest},
    {"ingest_card_status", Mode::Blocking, Owner::Ingest},
    {"list_ingest_sources", Mode::Task, Owner::Ingest},
    {"list_job_folders", Mode::Task, Owner::Ingest},
    {"pick_ingest_folder", Mode::Blocking, Owner::Ingest},
    {"pick_ingest_source", Mode::Blocking, Owner::Ingest},
    {"preview_ingest", Mode::Blocking, Owner::Ingest},
    {"reveal_ingest", Mode::Task, Owner::Ingest},
    {"start_ingest", Mode::Task, Owner::Ingest},
    {"export_video_range", Mode::Blocking, Owner::Video},
    {"open_original", Mode::Task, Owner::Video},
    {"set_video_look", Mode::Task, Owner::Video},
    {"set_video_marks", Mode::Task, Owner::Video},
    {"set_video_poster", Mode::Task, Owner::Video},
    {"video_info", Mode::Task, Owner::Video},
    {"import_user_fonts", Mode::Blocking, Owner::Fonts},
    {"list_user_fonts", Mode::Task, Owner::Fonts},
    {"remove_user_font", Mode::Task, Owner::Fonts},
    {"booth_arrange", Mode::Sync, Owner::Booth},
    {"booth_choice_preview", Mode::Blocking, Owner::Booth},
    {"booth_command", Mode::Sync, Owner::Booth},
    {"booth_default_location", Mode::Task, Owner::Booth},
    {"booth_drive_folder_upload", Mode::Blocking, Owner::Booth},
    {"booth_drive_folders", Mode::Blocking, Owner::Booth},
    {"booth_drive_pick_folder", Mode::Blocking, Owner::Booth},
    {"booth_drive_preview", Mode::Blocking, Owner::Booth},
    {"booth_drive_share", Mode::Blocking, Owner::Booth},
    {"booth_drive_view", Mode::Blocking, Owner::Booth},
    {"booth_event_log", Mode::Blocking, Owner::Booth},
    {"booth_frame", Mode::Sync, Owner::Booth},
    {"booth_interrupted_runs", Mode::Blocking, Owner::Booth},
    {"booth_pin_wait", Mode::Sync, Owner::Booth},
    {"booth_preferences", Mode::Task, Owner::Booth},
    {"booth_presets", Mode::Sync, Owner::Booth},
    {"booth_remote_start", Mode::Sync, Owner::Booth},
    {"booth_remote_stop", Mode::Blocking, Owner::Booth},
    {"booth_remote_view", Mode::Sync, Owner::Booth},
    {"booth_reprint", Mode::Sync, Owner::Booth},
    {"booth_session_photos", Mode::Blocking, Owner::Booth},
    {"booth_state", Mode::Sync, Owner::Booth},
    {"booth_templates", Mode::Task, Owner::Booth},
    {"close_guest_screen", Mode::Task, Owner::Booth},
    {"create_booth_event", Mode::Task, Owner::Booth},
    {"create_booth_template", Mode::Blocking, Owner::Booth},
    {"delete_booth_event", Mode::Task, Owner::Booth},
    {"delete_booth_sessions", Mode::Sync, Owner::Booth},
    {"delete_booth_template", Mode::Blocking, Owner::Booth},
    {"duplicate_booth_template", Mode::Blocking, Owner::Booth},
    {"export_booth_sessions", Mode::Blocking, Owner::Booth},
    {"export_booth_template", Mode::Blocking, Owner::Booth},
    {"import_booth_template", Mode::Blocking, Owner::Booth},
    {"list_booth_cameras", Mode::Blocking, Owner::Booth},
    {"list_booth_events", Mode::Task, Owner::Booth},
    {"list_displays", Mode::Task, Owner::Booth},
    {"list_printers", Mode::Blocking, Owner::Booth},
    {"new_booth_recovery_code", Mode::Task, Owner::Booth},
    {"open_guest_screen", Mode::Task, Owner::Booth},
    {"pick_booth_location", Mode::Blocking, Owner::Booth},
    {"pick_booth_logo", Mode::Blocking, Owner::Booth},
    {"pick_booth_template_image", Mode::Blocking, Owner::Booth},
    {"pick_hot_folder", Mode::Blocking, Owner::Booth},
    {"preview_booth_template", Mode::Blocking, Owner::Booth},
    {"remember_booth_device", Mode::Task, Owner::Booth},
    {"rename_booth_template", Mode::Blocking, Owner::Booth},
    {"render_booth_template", Mode::Blocking, Owner::Booth},
    {"reveal_booth_event", Mode::Task, Owner::Booth},
    {"reveal_booth_session", Mode::Sync, Owner::Booth},
    {"save_booth_template", Mode::Blocking, Owner::Booth},
    {"set_booth_drive", Mode::Blocking, Owner::Booth},
    {"set_booth_lan_address", Mode::Sync, Owner::Booth},
    {"set_booth_pin", Mode::Task, Owner::Booth},
    {"share_booth_sessions", Mode::Sync, Owner::Booth},
    {"start_booth", Mode::Blocking, Owner::Booth},
    {"stop_booth", Mode::Blocking, Owner::Booth},
    {"update_booth_event", Mode::Task, Owner::Booth},
    {"add_post_image_files", Mode::Blocking, Owner::Posts},
    {"add_post_photos", Mode::Task, Owner::Posts},
    {"create_post", Mode::Blocking, Owner::Posts},
    {"delete_post", Mode::Blocking, Owner::Posts},
    {"delete_post_design", Mode::Task, Owner::Posts},
    {"duplicate_post", Mode::Blocking, Owner::Posts},
    {"get_post", Mode::Task, Owner::Posts},
    {"list_post_designs", Mode::Task, Owner::Posts},
    {"list_posts", Mode::Task, Owner::Posts},
    {"pick_post_image", Mode::Blocking, Owner::Posts},
    {"post_photo_facts", Mode::Task, Owner::Posts},
    {"post_privacy", Mode::Task, Owner::Posts},
    {"remove_post_photos", Mode::Task, Owner::Posts},
    {"rename_post", Mode::Task, Owner::Posts},
    {"rename_post_design", Mode::Task, Owner::Posts},
    {"save_post", Mode::Blocking, Owner::Posts},
    {"save_post_design", Mode::Blocking, Owner::Posts},
    {"set_post_feed_order", Mode::Task, Owner::Posts},
    {"use_post_design", Mode::Blocking, Owner::Posts},
    {"cancel_post_export", Mode::Task, Owner::PostRender},
    {"cutout_support", Mode::Sync, Owner::PostRender},
    {"post_lost_characters", Mode::Task, Owner::PostRender},
    {"prepare_cutouts", Mode::Blocking, Owner::PostRender},
    {"render_post_page", Mode::Blocking, Owner::PostRender},
    {"reveal_post_export", Mode::Task, Owner::PostRender},
    {"share_post_pages", Mode::Blocking, Owner::PostRender},
    {"start_post_export", Mode::Blocking, Owner::PostRender},
    {"create_gallery", Mode::Task, Owner::Galleries},
    {"delete_gallery", Mode::Task, Owner::Galleries},
    {"gallery_loved_ids", Mode::Task, Owner::Galleries},
    {"gallery_order_summary", Mode::Task, Owner::Galleries},
    {"gallery_share", Mode::Task, Owner::Galleries},
    {"list_galleries", Mode::Task, Owner::Galleries},
    {"match_client_list", Mode::Task, Owner::Galleries},
    {"set_gallery_order_paid", Mode::Task, Owner::Galleries},
    {"share_gallery", Mode::Task, Owner::Galleries},
    {"studio_profile", Mode::Task, Owner::Galleries},
    {"update_gallery", Mode::Task, Owner::Galleries},
    {"drive_cancel_connect", Mode::Task, Owner::Drive},
    {"drive_connect", Mode::Blocking, Owner::Drive},
    {"drive_create_folder", Mode::Blocking, Owner::Drive},
    {"drive_disconnect", Mode::Blocking, Owner::Drive},
    {"drive_download", Mode::Blocking, Owner::Drive},
    {"drive_download_to_library", Mode::Blocking, Owner::Drive},
    {"drive_folder_contents", Mode::Blocking, Owner::Drive},
    {"drive_folders", Mode::Blocking, Owner::Drive},
    {"drive_move", Mode::Blocking, Owner::Drive},
    {"drive_new_folder", Mode::Blocking, Owner::Drive},
    {"drive_pick_files", Mode::Blocking, Owner::Drive},
    {"drive_rename", Mode::Blocking, Owner::Drive},
    {"drive_rename_folder", Mode::Blocking, Owner::Drive},
    {"drive_reveal_download", Mode::Sync, Owner::Drive},
    {"drive_share_folder", Mode::Blocking, Owner::Drive},
    {"drive_status", Mode::Blocking, Owner::Drive},
    {"drive_storage", Mode::Blocking, Owner::Drive},
    {"drive_thumbnail", Mode::Blocking, Owner::Drive},
    {"drive_trash", Mode::Blocking, Owner::Drive},
    {"drive_trash_folder", Mode::Blocking, Owner::Drive},
    {"drive_upload_discard", Mode::Task, Owner::Drive},
    {"drive_upload_file", Mode::Blocking, Owner::Drive},
    {"drive_upload_pause", Mode::Task, Owner::Drive},
    {"drive_upload_resume", Mode::Task, Owner::Drive},
    {"drive_uploads", Mode::Task, Owner::Drive},
    {"drive_use_account", Mode::Blocking, Owner::Drive},
    {"open_share_link", Mode::Task, Owner::Drive},
    {"check_for_updates", Mode::Blocking, Owner::Updates},
    {"download_update", Mode::Blocking, Owner::Updates},
    {"install_update", Mode::Blocking, Owner::Updates},
    {"update_status", Mode::Task, Owner::Updates},
};

}  // namespace

std::string_view mode_name(Mode mode) {
  switch (mode) {
    case Mode::Sync:
      return "sync";
    case Mode::Task:
      return "task";
    case Mode::Blocking:
      return "blocking";
  }
  return "task";
}

std::string owner_label(Owner owner) {
  using bfx_core::i18n::tr;
  switch (owner) {
    case Owner::Shell:
      return tr("the application shell", "shell aplikasi");
    case Owner::Library:
      return tr("the photo library", "pustaka foto");
    case Owner::Storage:
      return tr("project files and storage", "berkas proyek dan penyimpanan");
    case Owner::Ai:
      return tr("the AI runtime", "runtime AI");
    case Owner::Similarity:
      return tr("similarity groups and moments", "grup kemiripan dan momen");
    case Owner::People:
      return tr("people", "orang");
    case Owner::Taste:
      return tr("auto-cull and taste", "auto-cull dan selera");
    case Owner::Develop:
      return tr("the develop engine", "mesin edit foto");
    case Owner::Looks:
      return tr("the looks library", "pustaka look");
    case Owner::Export:
      return tr("export and privacy", "ekspor dan privasi");
    case Owner::Ingest:
      return tr("card ingest", "ingest kartu");
    case Owner::Video:
      return tr("video", "video");
    case Owner::Fonts:
      return tr("the font library", "pustaka font");
    case Owner::Booth:
      return tr("the photobooth", "photobooth");
    case Owner::Posts:
      return tr("post documents", "dokumen post");
    case Owner::PostRender:
      return tr("post rendering", "render post");
    case Owner::Galleries:
      return tr("client galleries", "galeri klien");
    case Owner::Drive:
      return tr("Google Drive", "Google Drive");
    case Owner::Updates:
      return tr("the update service", "layanan pembaruan");
  }
  return {};
}

std::span<const CatalogueEntry> catalogue() { return kCatalogue; }

const CatalogueEntry* find_in_catalogue(std::string_view name) {
  for (const auto& entry : kCatalogue) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace brimcott_framesift_lib::ipc
