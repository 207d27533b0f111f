/* Identifiers of the window's resources and of the controls and commands in
   them, shared by the resource script (vantrel.rc) and the code. Plain
   macros: the resource compiler reads this file too. */
#pragma once

#define VANTREL_IDD_ABOUT 100
#define VANTREL_IDS_ABOUT_ITEM 101
#define VANTREL_IDD_MAIN 102
#define VANTREL_IDI_APPLICATION 128
#define VANTREL_IDR_MENU 135

/* Main dialog (ids as app/dialog_view.h has them). */
#define VANTREL_IDC_CONSOLE 1001
#define VANTREL_IDC_UPGRADE 1002
#define VANTREL_IDC_BOOTLOADER_REQUEST 1003
#define VANTREL_IDC_GET_FIRMWARE_VERSION 1004
#define VANTREL_IDC_BOOTLOADER_MODE 1007

/* Main dialog, below the controls above: the status strip (the job's stage,
   the pages of its programming pass) and the verdict band (its background,
   headline and summary). */
#define VANTREL_IDC_STAGE 1010
#define VANTREL_IDC_PAGES 1011
#define VANTREL_IDC_PROGRESS 1012
#define VANTREL_IDC_VERDICT_BAND 1013
#define VANTREL_IDC_VERDICT_HEADLINE 1014
#define VANTREL_IDC_VERDICT_SUMMARY 1015
/* The job's time, under the strip in the band's room while a job runs. */
#define VANTREL_IDC_TIME 1020
/* Stop, in the status strip while a job runs. */
#define VANTREL_IDC_STOP 1016
/* What Enter presses when no button has the focus: no control has this id,
   so Enter then starts nothing. */
#define VANTREL_IDC_ENTER 1017

/* The station view (File > Station, --station): its panel over the whole
   client area, the Auto box, Start All and Stop All above the tiles, and
   each tile's Start and Stop: tile N (from 0, in port order) has
   VANTREL_IDC_STATION_TILES + 2N and the next id. */
#define VANTREL_IDC_STATION 1030
#define VANTREL_IDC_STATION_AUTO 1031
#define VANTREL_IDC_STATION_START_ALL 1032
#define VANTREL_IDC_STATION_STOP_ALL 1033
#define VANTREL_IDC_STATION_TILES 1100

/* About box. */
#define VANTREL_IDC_HISTORY 1006
#define VANTREL_IDC_ABOUT_VERSION 1008
#define VANTREL_IDC_ABOUT_DESCRIPTION 1009

/* Menu commands. */
#define VANTREL_IDM_SAVE 57603
#define VANTREL_IDM_INFO 32772
#define VANTREL_IDM_RESTORE 32773
#define VANTREL_IDM_SESSION_LOGS 32774
#define VANTREL_IDM_DISCARD_RECORD 32775
#define VANTREL_IDM_STATION 32776

/* The About item of the system menu. */
#define VANTREL_IDM_SYSTEM_ABOUT 0x0010
