/*
 * Chooses at start-up which stored configuration record becomes the running one, v3Cfg_Run_, and
 * keeps the card and flash copies of config.bin in step with it. Each copy is checked for exact
 * size, a full read, validity and model, and may be renamed through a cfg_modelname.txt override
 * or extended by a config.ini import. The chosen record is then written back to the stores. The
 * code works through the globals v3Cfg_Card, v3Cfg_Nand, v3Cfg_Temp and v3Cfg_Run_, and
 * Init_Value_Config fills them before either loader runs. Load_Config_Data_Process serves a start
 * with a card; Load_Config_Nand_for_Sd_First uses the flash copy alone.
 */
#include "config_boot.h"

#include <cstdio>
#include <cstring>

#include "cfg_file_util.h"
#include "clock.h"
#include "config_change.h"
#include "config_defaults.h"
#include "config_files.h"
#include "config_import.h"
#include "config_print.h"
#include "config_record.h"
#include "config_validate.h"
#include "controller_globals.h"
#include "devroot.h"
#include "log_line.h"
#include "model_files.h"
#include "model_table.h"
#include "run_tables.h"

namespace {

const char kCardBin[] = "/mnt/extsd/config.bin";
const char kNandBin[] = "/data/runs/config.bin";
const char kCardIni[] = "/mnt/extsd/config.ini";
const char kNandIni[] = "/data/runs/config.ini";
// A copy is considered only when its file has exactly this many bytes, and a read that returns
// fewer bytes is rejected.
constexpr int kSize = CONFIG_DATA_SIZE;

// The files hold the record image byte for byte with no framing, so a write sends the struct's own
// bytes.
const unsigned char* bytes(const _CONFIG_DATA& r) { return reinterpret_cast<const unsigned char*>(&r); }
void write_card(const _CONFIG_DATA& r) { ZV_Write_Config_to_Card(bytes(r), kSize); }
void write_nand(const _CONFIG_DATA& r) { ZV_Write_Config_to_Nand(bytes(r), kSize); }

// True when the flash file holds exactly the record.
bool nand_holds(const _CONFIG_DATA& r) {
  // The size check comes first, so a longer or shorter file fails before any read; a short fread
  // below also counts as a mismatch.
  if (Cfg_File_Size(kNandBin) != kSize) return false;
  FILE* f = fopen(devroot::path(kNandBin).c_str(), "rb");
  if (f == nullptr) return false;
  _CONFIG_DATA check;
  const size_t n = fread(&check, 1, sizeof check, f);
  fclose(f);
  return n == sizeof check && memcmp(&check, &r, sizeof r) == 0;
}

// The flash import of a used flash copy; the file is written when the
// import took lines or when write_anyway is set.
void import_nand(bool write_anyway) {
  // The import runs on a scratch copy, so v3Cfg_Nand changes only when the import took at least
  // one line.
  v3Cfg_Temp = v3Cfg_Nand;
  if (Load_config_ini_files_from__(&v3Cfg_Temp, kNandIni) > 0) {
    const int e = isValid_config_data(&v3Cfg_Temp);
    Log_Line("[Check_ini] nand config.ini errorTemp=%d \r\n", e);
    // The imported record is adopted even when isValid_config_data reports errors; the error count
    // is only logged.
    v3Cfg_Nand = v3Cfg_Temp;
    write_nand(v3Cfg_Nand);
  } else if (write_anyway) {
    write_nand(v3Cfg_Nand);
  }
}

}  // namespace

// Every working record is zeroed before the factory fill. v3Cfg_Temp stays all zero until a loader
// copies into it.
void Init_Value_Config() {
  memset(&v3Cfg_Card, 0, sizeof v3Cfg_Card);
  memset(&v3Cfg_Nand, 0, sizeof v3Cfg_Nand);
  memset(&v3Cfg_Run_, 0, sizeof v3Cfg_Run_);
  memset(&v3Cfg_Temp, 0, sizeof v3Cfg_Temp);
  Load_Factory_Reset_Config__V3_Model(&v3Cfg_Card);
  Load_Factory_Reset_Config__V3_Model(&v3Cfg_Nand);
  Load_Factory_Reset_Config__V3_Model(&v3Cfg_Run_);
  Init_Cfg_Run_Tables_All();
  FWV_Change_Flag = 0;
}

void Init_System_Config() {}

// The card copy is judged first, then the flash copy, then one is chosen. A used card copy always
// wins over the flash copy. Returns 1 only when a reboot is wanted.
int Load_Config_Data_Process(int print_level) {
  // Both file sizes are taken before anything is written, so writes later in this function cannot
  // change which copy qualifies.
  const long card_size = Cfg_File_Size(kCardBin);
  clk::sleep_ms(2);
  const long nand_size = Cfg_File_Size(kNandBin);
  clk::sleep_ms(2);
  Log_Line("[v3_config] %s Start...\r\n", __func__);

  bool sub_mark = false;
  // A positive sub-model number later makes the chosen record get its plate and SSID reset by
  // Factory_Init__Plate_SSID__All.
  const int sub = Read_Sub_ModelName_from__Card_zvmodelname_txt();
  if (sub > 0) {
    Sub_Model_Number = sub;
    sub_mark = true;
  }
  char card_name[12] = {};
  char nand_name[12] = {};
  // A positive result from these override files is a model number. A copy whose own model name
  // differs is still used, renamed, when that number equals Cfg_Model_Number.
  const int card_ovr = Read_Cfg_ModelName_txt_file_from_(card_name, "/mnt/extsd/cfg_modelname.txt");
  const int nand_ovr = Read_Cfg_ModelName_txt_file_from_(nand_name, "/data/runs/cfg_modelname.txt");

  // Card copy.
  bool card_used = false;
  if (card_size != kSize) {
    Log_Line("[v3_config] card_file_size=%d != configSize=%d Do not use. \r\n", static_cast<int>(card_size), kSize);
  } else {
    const int n = Load_Config_Data_from_SDcard(&v3Cfg_Card);
    // load_record returns 0 for a missing file and -1 for a null record, so both land here along
    // with short reads.
    if (n < kSize) {
      Log_Line("[v3_config] Load card_file_size=%d < configSize=%d read_fail Do not use. \r\n", n, kSize);
    } else {
      const int errors = isValid_config_data(&v3Cfg_Card);
      // Validation errors mark the card file for rewriting. This happens even when the copy is
      // then rejected for its model (see the write below).
      bool rewrite = errors > 0;
      Log_Line("[v3_config] Load card_file_size=%d == configSize=%d read_ok errorLoad=%d \r\n", n, kSize, errors);
      const int model = Check_Model_Number_from_Model_Name(v3Cfg_Card.model_name);
      if (model == Cfg_Model_Number) {
        Log_Line("[v3_config] card model_num=%d == Cfg_Model_Number=%d Use it. errorLoad=%d \r\n", model,
                 Cfg_Model_Number, errors);
        card_used = true;
      } else {
        Log_Line("[v3_config] card model_num=%d != Cfg_Model_Number=%d Check cfg_modelname.txt \r\n", model,
                 Cfg_Model_Number);
        // Requiring card_ovr > 0 keeps a failed read of the override file, 0 or negative, from
        // matching.
        if (card_ovr > 0 && card_ovr == Cfg_Model_Number) {
          Log_Line("[v3_config] cfg_ModelNum_card=%d == Cfg_Model_Number=%d Use it. Write again \r\n", card_ovr,
                   Cfg_Model_Number);
          Change_Cfg_ModelName_by_cfg_modelnme_txt(&v3Cfg_Card, card_name);
          rewrite = true;
          card_used = true;
        } else {
          Log_Line("[v3_config] cfg_ModelNum_card=%d != Cfg_Model_Number=%d Do not Use. \r\n", card_ovr,
                   Cfg_Model_Number);
          // A rejected card copy that had errors is still written back with its own contents.
          if (rewrite) write_card(v3Cfg_Card);
        }
      }
      if (card_used) {
        v3Cfg_Temp = v3Cfg_Card;
        const int taken = Load_config_ini_files_from__(&v3Cfg_Temp, kCardIni);
        if (taken > 0) {
          const int e = isValid_config_data(&v3Cfg_Temp);
          Log_Line("[Check_ini] sd config.ini errorTemp=%d \r\n", e);
          v3Cfg_Card = v3Cfg_Temp;
        }
        // The firmware stamp is checked on v3Cfg_Temp, which holds the card record plus any
        // import. When no import took lines, Temp still equals the card record, so the copy back
        // only changes cfg_ver.
        if (Check_config_bin__fw_version__Change(&v3Cfg_Temp) == 1) {
          FWV_Change_Flag = 1;
          Log_Line("[Check_fwv] check fw version number change=yes.\r");
          v3Cfg_Card = v3Cfg_Temp;
          write_card(v3Cfg_Card);
        } else if (taken > 0 || rewrite) {
          write_card(v3Cfg_Card);
        }
      }
    }
  }

  // Flash copy.
  bool nand_used = false;
  if (nand_size != kSize) {
    Log_Line("[v3_config] nand_file_size=%d != configSize=%d Do not use. \r\n", static_cast<int>(nand_size), kSize);
  } else {
    const int n = Load_Config_Data_from_Nand(&v3Cfg_Nand);
    if (n < kSize) {
      Log_Line("[v3_config] Load nand_file_size=%d < configSize=%d Do not use. \r\n", n, kSize);
    } else {
      const int errors = isValid_config_data(&v3Cfg_Nand);
      Log_Line("[v3_config] Load nand_file_size=%d == configSize=%d read_ok errorLoad=%d \r\n", n, kSize, errors);
      const int model = Check_Model_Number_from_Model_Name(v3Cfg_Nand.model_name);
      if (model == Cfg_Model_Number) {
        Log_Line("[v3_config] nand model_num=%d == Cfg_Model_Number=%d Use it. \r\n", model, Cfg_Model_Number);
        nand_used = true;
        // A flash copy with validation errors is rewritten even when its config.ini contributes
        // nothing.
        import_nand(errors > 0);
      } else {
        Log_Line("[v3_config] nand model_num=%d != Cfg_Model_Number=%d Check cfg_modelname.txt \r\n", model,
                 Cfg_Model_Number);
        const char* name = nullptr;
        // When the card copy is used, a flash copy of another model is not renamed. It stays
        // unused, and the card record overwrites the flash file below.
        if (!card_used) {
          if (card_ovr > 0 && card_ovr == Cfg_Model_Number) {
            Log_Line("[v3_config] card cfg_modelname model_num=%d == Cfg_Model_Number=%d Use it. Write again \r\n",
                     card_ovr, Cfg_Model_Number);
            name = card_name;
          } else {
            Log_Line(
                "[v3_config] card cfg_modelname model_num=%d != Cfg_Model_Number=%d Do not Use. check nand "
                "cfg_modelname.txt \r\n",
                card_ovr, Cfg_Model_Number);
            // The flash override is consulted only when the card override does not give the
            // configured model.
            if (nand_ovr > 0 && nand_ovr == Cfg_Model_Number) {
              Log_Line("[v3_config] cfg_ModelNum_nand=%d == Cfg_Model_Number=%d Use it. Write again \r\n", nand_ovr,
                       Cfg_Model_Number);
              name = nand_name;
            } else {
              Log_Line("[v3_config] cfg_ModelNum_nand=%d != Cfg_Model_Number=%d Do not Use.\r\n", nand_ovr,
                       Cfg_Model_Number);
            }
          }
        }
        if (name != nullptr) {
          Change_Cfg_ModelName_by_cfg_modelnme_txt(&v3Cfg_Nand, name);
          nand_used = true;
          // A renamed copy must reach the file, hence write_anyway is true here.
          import_nand(true);
        } else if (errors > 0) {
          write_nand(v3Cfg_Nand);
        }
      }
    }
  }

  // Choice.
  int result = 0;
  // Card record wins, and the flash file is always overwritten with it. With a sub-model mark the
  // card file is rewritten too, so both files match.
  if (card_used) {
    v3Cfg_Run_ = v3Cfg_Card;
    Log_Line("[Save_to_Nand] ===== v3Cfg_Run__3 size= %d ==== \r\n", kSize);
    if (sub_mark) {
      Factory_Init__Plate_SSID__All(&v3Cfg_Run_);
      write_card(v3Cfg_Run_);
    }
    write_nand(v3Cfg_Run_);
    // The comparison uses v3Cfg_Nand as loaded and imported, not the record just written. It
    // yields 1 only for a reboot-class difference.
    if (nand_used && Compare_v3Cfg_Card_Nand_for_reboot() == 1) {
      // A reboot only helps when the next start finds this record on flash.
      if (nand_holds(v3Cfg_Run_)) {
        result = 1;
      } else {
        LOG_ERROR("v3_config", "nand config.bin not saved, reboot skipped \r\n");
      }
    }
  } else if (nand_used) {
    // Flash record only: the card is always refreshed from it. The flash file is rewritten only
    // when the sub-model initialiser changed the record.
    v3Cfg_Run_ = v3Cfg_Nand;
    Log_Line("[Save_to_Card] ===== v3Cfg_Run__4 size= %d ==== \r\n", kSize);
    if (sub_mark) Factory_Init__Plate_SSID__All(&v3Cfg_Run_);
    write_card(v3Cfg_Run_);
    if (sub_mark) write_nand(v3Cfg_Run_);
  } else {
    // Neither copy is usable. Both config.ini files are imported onto separate factory copies, and
    // the card import wins. Example: card ini takes 0 lines and flash ini takes 3, so the flash
    // import becomes the running record.
    Log_Line("[v3_config] card config fail, nand config fail Factory_Init Now.\r");
    Load_Factory_Reset_Config__V3_Model(&v3Cfg_Run_);
    v3Cfg_Card = v3Cfg_Run_;
    const int card_taken = Load_config_ini_files_from__(&v3Cfg_Card, kCardIni);
    v3Cfg_Nand = v3Cfg_Run_;
    const int nand_taken = Load_config_ini_files_from__(&v3Cfg_Nand, kNandIni);
    if (card_taken > 0) {
      const int e = isValid_config_data(&v3Cfg_Card);
      Log_Line("[Check_ini] 0_0 sd config.ini errorLoad=%d \r\n", e);
      v3Cfg_Run_ = v3Cfg_Card;
    } else if (nand_taken > 0) {
      const int e = isValid_config_data(&v3Cfg_Nand);
      Log_Line("[Check_ini] 0_0 nand config.ini errorLoad=%d \r\n", e);
      v3Cfg_Run_ = v3Cfg_Nand;
    }
    Log_Line("[Save_to_Card] ===== v3Cfg_Run__5 size= %d ==== \r\n", kSize);
    Log_Line("[Save_to_Nand] ===== v3Cfg_Run__6 size= %d ==== \r\n", kSize);
    write_card(v3Cfg_Run_);
    write_nand(v3Cfg_Run_);
  }

  Write_data__modelname_num(Cfg_Model_Number);
  if (print_level > 0) {
    Log_Line("[Config_Print] ===== v3Cfg_Run__7 size= %d ==== \r\n", kSize);
    Config_Print(&v3Cfg_Run_);
    clk::sleep_ms(100);
  }
  Cfg_T07_VerSet_.model_number = Cfg_Model_Number;
  Cfg_T07_VerSet_.sub_model_number = Sub_Model_Number;
  Make_OSD_Model_Name__for_Rec(Cfg_Model_Number, Sub_Model_Number);
  // The test-mode text file is read only when no reboot is requested.
  if (result == 0) Load_config_txt_files__for_TestMode_Only("/mnt/extsd/config.txt");
  return result;
}

// Flash-only start: mark records that the flash file must be rewritten, because it was replaced by
// factory values or loaded with validation errors. Always returns 0.
int Load_Config_Nand_for_Sd_First() {
  const long size = Cfg_File_Size(kNandBin);
  Log_Line("[v3_config] %s Start...\r\n", __func__);
  char name[12] = {};
  Read_Cfg_ModelName_txt_file_from_(name, "/data/runs/cfg_modelname.txt");

  bool mark = false;
  if (size != kSize) {
    Log_Line("[v3_config] %s nand_file_size=%d != configSize=%d Factory_Init \r\n", __func__, static_cast<int>(size),
             kSize);
    Load_Factory_Reset_Config__V3_Model(&v3Cfg_Nand);
    mark = true;
  } else {
    const int n = Load_Config_Data_from_Nand(&v3Cfg_Nand);
    if (n < kSize) {
      Log_Line("[v3_config] %s bytesNand=%d configSize=%d Factory_Init \r\n", __func__, n, kSize);
      Load_Factory_Reset_Config__V3_Model(&v3Cfg_Nand);
      mark = true;
    } else {
      const int errors = isValid_config_data(&v3Cfg_Nand);
      Log_Line("[v3_config] %s Load nand_file_size=%d == configSize=%d read_ok errorLoad=%d \r\n", __func__, n, kSize,
               errors);
      const int model = Check_Model_Number_from_Model_Name(v3Cfg_Nand.model_name);
      if (model == Cfg_Model_Number) {
        Log_Line("[v3_config] %s model_num=%d == Cfg_Model_Number=%d Use it. \r\n", __func__, model, Cfg_Model_Number);
        // A matching copy with no errors is left as it is unless the import changes it.
        mark = errors > 0;
      } else {
        Log_Line("[v3_config] %s model_num=%d != Cfg_Model_Number=%d check nand cfg_modelname.txt \r\n", __func__,
                 model, Cfg_Model_Number);
        Log_Line("[v3_config] %s cfg_ModelNum_nand=%d != Cfg_Model_Number=%d Factory_Init \r\n", __func__, model,
                 Cfg_Model_Number);
        Load_Factory_Reset_Config__V3_Model(&v3Cfg_Nand);
        mark = true;
      }
    }
  }

  // A config.ini import that takes lines always rewrites the flash file and becomes the running
  // record.
  v3Cfg_Temp = v3Cfg_Nand;
  if (Load_config_ini_files_from__(&v3Cfg_Temp, kNandIni) > 0) {
    const int e = isValid_config_data(&v3Cfg_Temp);
    Log_Line("[Check_ini] %s nand_first config.ini errorLoad=%d \r\n", __func__, e);
    v3Cfg_Nand = v3Cfg_Temp;
    v3Cfg_Run_ = v3Cfg_Temp;
    write_nand(v3Cfg_Nand);
  } else {
    v3Cfg_Run_ = v3Cfg_Nand;
    if (mark) write_nand(v3Cfg_Nand);
  }
  return 0;
}
