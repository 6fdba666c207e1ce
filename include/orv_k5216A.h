/*
 * orv_k5216A.h - driver library for the k5216A high-speed analog-input module.
 *
 * Every operation takes the slot number (0 to 7) of the module as its first
 * argument, except orv_k5216A_GetLibVersion and orv_k5216A_GetLibDate.
 * The library reaches the module only through the controller's host library
 * ORVSDK. All functions use the C calling convention (__cdecl on Windows) and
 * are exported under their plain names.
 *
 * A slot outside 0 to 7, a channel, gain code, block-size code, list length
 * or index outside the table it selects, or a null out-pointer, buffer or
 * (non-empty) list is refused: the call touches neither the module nor the
 * library's state, stores nothing through any of its pointers, and returns
 * ORV_K5216A_ERR_ARGUMENT where it returns a code; where it returns no code
 * it does nothing.
 */
#ifndef ORV_K5216A_H
#define ORV_K5216A_H

#include <stdint.h>

#if defined(_WIN32)
#  define ORV_K5216A_CALL __cdecl
#  if defined(ORV_K5216A_BUILD)
#    define ORV_K5216A_API __declspec(dllexport)
#  else
#    define ORV_K5216A_API __declspec(dllimport)
#  endif
#else
#  define ORV_K5216A_CALL
#  if defined(ORV_K5216A_BUILD)
#    define ORV_K5216A_API __attribute__((visibility("default")))
#  else
#    define ORV_K5216A_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define ORV_K5216A_OK                  0    /* success */
#define ORV_K5216A_ERR_NOT_MODULE     (-1)  /* identity register is not 8 */
#define ORV_K5216A_ERR_ARGUMENT       (-2)  /* slot, channel, code or length outside its table */
#define ORV_K5216A_ERR_EEPROM_WRITE   (-3)  /* the EEPROM did not take a byte of a write */
#define ORV_K5216A_ERR_SCAN_RUNNING   (-4)  /* polled read refused: a scan runs on the slot */
#define ORV_K5216A_ERR_NO_DATA        (-5)  /* no sample within the polls, or FIFO empty */
#define ORV_K5216A_ERR_OVERFLOW       (-6)  /* FIFO overflow: the scan has been stopped */
#define ORV_K5216A_ERR_BLOCK_PENDING  (-9)  /* FIFO holds fewer samples than the block */
#define ORV_K5216A_ERR_ATTACH       (-100)  /* host refused to attach the interrupt stub */

/* Gain codes (input ranges). */
#define ORV_K5216A_GAIN_10V   0  /* +-10 V   */
#define ORV_K5216A_GAIN_5V    1  /* +-5 V    */
#define ORV_K5216A_GAIN_2V5   2  /* +-2.5 V  */
#define ORV_K5216A_GAIN_1V25  3  /* +-1.25 V */
#define ORV_K5216A_GAIN_20MA  4  /* +-20 mA, measured on the +-2.5 V range */

/* Input types reported by the version register. */
#define ORV_K5216A_INPUT_VOLTAGE 0
#define ORV_K5216A_INPUT_CURRENT 1

/* Scan modes of orv_k5216A_ConfigBurstScan. */
#define ORV_K5216A_SCAN_MODE_1 1
#define ORV_K5216A_SCAN_MODE_2 2

/* Start sources of orv_k5216A_ConfigBurstScan. */
#define ORV_K5216A_START_NOW      0  /* run command at once */
#define ORV_K5216A_START_TIMER    1  /* armed on the backplane timer */
#define ORV_K5216A_START_TRIGGER  2  /* module's own start condition */

/* Block-size codes 0 to 7 of orv_k5216A_ReadFIFO_InISR and of the interrupt
 * setting: 8, 16, 32, 64, 128, 256, 512 and 2048 samples (the last is 2048,
 * not 1024). ORV_K5216A_BLOCK_SIZES initialises a table indexed by the code,
 * e.g. static const uint16_t sizes[ORV_K5216A_BLOCK_CODES] = ORV_K5216A_BLOCK_SIZES;
 * ORV_K5216A_BLOCK_SIZE(code) is the size of one code 0 to 7. */
#define ORV_K5216A_BLOCK_CODES 8
#define ORV_K5216A_BLOCK_SIZES { 8, 16, 32, 64, 128, 256, 512, 2048 }
#define ORV_K5216A_BLOCK_SIZE(code) ((code) == 7 ? 2048 : 8 << (code))

#define ORV_K5216A_LIB_VERSION 0x2006
#define ORV_K5216A_LIB_DATE_SIZE 12  /* buffer for orv_k5216A_GetLibDate */

/* Scan callback: called from the host's interrupt dispatch with the slot. */
typedef void (ORV_K5216A_CALL *orv_k5216A_ScanCallback)(int32_t slot);

/* Identification and set-up */
ORV_K5216A_API int32_t  ORV_K5216A_CALL orv_k5216A_Init(int32_t slot);
ORV_K5216A_API int32_t  ORV_K5216A_CALL orv_k5216A_GetFirmwareVer_L1(int32_t slot);
ORV_K5216A_API int16_t  ORV_K5216A_CALL orv_k5216A_GetFirmwareVer_L2(int32_t slot);
ORV_K5216A_API int16_t  ORV_K5216A_CALL orv_k5216A_GetSingleEndJumper(int32_t slot);
ORV_K5216A_API uint32_t ORV_K5216A_CALL orv_k5216A_GetLibVersion(void);
ORV_K5216A_API void     ORV_K5216A_CALL orv_k5216A_GetLibDate(char *date);
ORV_K5216A_API void     ORV_K5216A_CALL orv_k5216A_ClearFIFO(int32_t slot);

/* Polled input */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_Set_ChannelGain(int32_t slot, int16_t channel, int16_t gain);
ORV_K5216A_API int16_t ORV_K5216A_CALL orv_k5216A_ReadADRaw(int32_t slot, int16_t channel, int16_t gain, uint16_t *value);
ORV_K5216A_API int16_t ORV_K5216A_CALL orv_k5216A_ReadAIHex(int32_t slot, int16_t channel, int16_t gain, int16_t *value);
ORV_K5216A_API int16_t ORV_K5216A_CALL orv_k5216A_ReadAI(int32_t slot, int16_t channel, int16_t gain, float *value);
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_CalibrateDataHex(int32_t slot, int16_t gain, int16_t raw, int16_t *value);
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_CalibrateData(int32_t slot, int16_t gain, int16_t raw, float *value);
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_Calibrate_CH_mA_Hex(int32_t slot, int32_t channel, int16_t raw, int16_t *value);
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_Calibrate_CH_mA(int32_t slot, int32_t channel, int16_t raw, float *value);

/* Calibration coefficients */
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_ReadGainOffset(int32_t slot, int16_t gain_code, uint16_t *gain, int16_t *offset);
ORV_K5216A_API int16_t ORV_K5216A_CALL orv_k5216A_SetGainOffset_Info(int32_t slot, int16_t gain_code, uint16_t gain, int16_t offset);
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_Read_mA_GainOffset(int32_t slot, int16_t channel, uint16_t *gain, int16_t *offset);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_Set_mA_GainOffset_Info(int32_t slot, int16_t channel, uint16_t gain, int16_t offset);

/* BurstScan */
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_ConfigBurstScan(int32_t slot, const int16_t *channels,
                                                                  const int16_t *gains, int16_t count,
                                                                  float rate, int16_t scan_mode,
                                                                  uint8_t start_source, uint8_t start_option,
                                                                  float *achieved_rate);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_StartBurstScan(int32_t slot);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_StopBurstScan(int32_t slot);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_ReadFIFO(int32_t slot, void *buffer, int16_t limit, int16_t *count);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_ReadFIFO_BlockMode(int32_t slot, void *buffer, int32_t wanted, int32_t *count);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_ReadFIFO_InISR(int32_t slot, void *buffer, int16_t block_code, int16_t *count);
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_UnLockFIFO(int32_t slot);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_InstallBurstScanISR(int32_t slot, orv_k5216A_ScanCallback callback, int32_t setting);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_UnInstallBurstScanISR(int32_t slot);
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_ClearInt(int32_t slot);

/* EEPROM words (the result of EEP_ReadWord is the word, zero-extended) */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_EEP_ReadWord(int32_t slot, int32_t block, int32_t address);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_EEP_WriteWord(int32_t slot, int32_t block, int32_t address, int32_t value);

/* Default settings */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_SaveDefaultSetting(int32_t slot, int16_t gain_code, int32_t gain, int32_t offset, int32_t set);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_LoadDefaultSetting(int32_t slot, int16_t gain_code, uint16_t *gain, int16_t *offset, int32_t set);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_SaveDefault_mA_Setting(int32_t slot, int16_t channel, int32_t gain, int32_t offset, int32_t set);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_LoadDefault_mA_Setting(int32_t slot, int32_t channel, uint16_t *gain, int16_t *offset, int32_t set);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_RecoverDefaultSetting(int32_t slot, int32_t set);

/* Date stamps, save mark and dump */
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_SaveUserDate(int32_t slot, int32_t first, int32_t second, int32_t third);
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_LoadUserDate(int32_t slot, uint16_t *first, uint16_t *second, uint16_t *third);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_SaveDefaultDate(int32_t slot, int32_t first, int32_t second, int32_t third);
ORV_K5216A_API void    ORV_K5216A_CALL orv_k5216A_LoadDefaultDate(int32_t slot, uint16_t *first, uint16_t *second, uint16_t *third);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_SaveMark(int32_t slot);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_HasSaveMark(int32_t slot);
ORV_K5216A_API int32_t ORV_K5216A_CALL orv_k5216A_DumpEEP(int32_t slot);

#ifdef __cplusplus
}
#endif

#endif /* ORV_K5216A_H */
