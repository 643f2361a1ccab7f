// The block-restart generation of the mail transaction: the outbox, the
// outbound file-transfer folders and the remote-fetch order go up as one
// bzip2 batch ("client.x") that a later transfer resumes from the byte the
// server holds; each identity's mail comes down as one batch the same way.
#pragma once

#include <map>
#include <string>

#include "transfer/mail.h"

class CMailPro : public CMail {
public:
    using BatchMap = std::map<std::string, std::string>; // record name -> source path

    using CMail::CMail;
    ~CMailPro() override;

    void Send() override;
    void List() override;
    void Receive() override;

    bool BuildUploadBatch(const wxString& batch, const wxString& compressed, const wxString& mapPath);
    static bool WriteBatchMap(const BatchMap& map, const wxString& mapPath);
    // False when the file is missing or does not read whole.
    static bool ReadBatchMap(BatchMap& map, const wxString& mapPath);
    void AcknowledgeBatch(const wxString& batch, const BatchMap& map);

    wxString BatchPath() const { return m_transferDir + "/client.x"; }
    // The download files of the current identity.
    wxString DownloadPath() const;

protected:
    void RecoverDownload() override;

private:
    void DeleteUploadFiles();
    bool ExtractMessages(const std::string& stage);
    void SaveDownloadSum(long sum);
    long SavedDownloadSum();
    // The sum of the last upload batch the server acknowledged (kept across
    // runs), or -1.
    long AcknowledgedUploadSum();
    void RememberAcknowledgedUpload(long sum);

    int64_t m_payloadOffset = -1; // where the messages start in the batch
    long m_downloadSum = 0;
};
