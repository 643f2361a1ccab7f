# Sources that use windows, dialogs or other parts of the GUI toolkit.
# They are built into pelmo_gui; all other sources go into pelmo_core.
set(PELMO_GUI_SOURCES
  src/gui/persistentdialog.cpp
  src/mailrobot/imageresampler.cpp
  src/app/about.cpp
  src/app/guinotifier.cpp
  src/app/pelmoframe.cpp
  src/app/reallyexitdlg.cpp
  src/app/standin_serversettingssheet.cpp
  src/app/taskbaricon.cpp
)
# Sources of the program itself (the application object and main()).
set(PELMO_MAIN_SOURCES
  src/app/ipcchannel.cpp
  src/app/main.cpp
  src/app/pelmoapp.cpp
)
