# Sources that use windows, dialogs or other parts of the GUI toolkit.
# They are built into pelmo_gui; all other sources go into pelmo_core.
set(PELMO_GUI_SOURCES
  src/gui/persistentdialog.cpp
  src/gui/inituserchoice.cpp
  src/gui/dialogframe.cpp
  src/dialogs/mail/subaccountsdlg.cpp
  src/dialogs/mail/subuserinfo.cpp
  src/dialogs/mail/broadcastdlg.cpp
  src/dialogs/mail/accounts.cpp
  src/dialogs/mail/userinfo.cpp
  src/dialogs/settings/passworddlg.cpp
  src/dialogs/settings/gatewaypage.cpp
  src/dialogs/settings/connectionpage.cpp
  src/dialogs/settings/serversettingssheet.cpp
  src/dialogs/settings/pagecontrols.cpp
  src/dialogs/settings/filterpage.cpp
  src/dialogs/settings/imageresample.cpp
  src/dialogs/settings/sailblogspage.cpp
  src/dialogs/settings/miscpage.cpp
  src/dialogs/settings/lumopage.cpp
  src/dialogs/settings/emailpage.cpp
  src/mailrobot/imageresampler.cpp
  src/app/about.cpp
  src/app/guinotifier.cpp
  src/app/pelmoframe.cpp
  src/app/pelmoframe_control.cpp
  src/app/reallyexitdlg.cpp
  src/app/taskbaricon.cpp
)
# Sources of the program itself (the application object and main()).
set(PELMO_MAIN_SOURCES
  src/app/ipcchannel.cpp
  src/app/main.cpp
  src/app/pelmoapp.cpp
)
