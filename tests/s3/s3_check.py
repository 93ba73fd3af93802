#!/usr/bin/env python3
"""What the store holds, read through boto3, an S3 client independent of the
tool: the tests compare it with the local files.

  s3_check.py mkbucket BUCKET
  s3_check.py get BUCKET KEY OUT      the object's bytes into OUT; prints its ETag and size
  s3_check.py keys BUCKET PREFIX      one line per object: KEY ETAG SIZE
  s3_check.py uploads BUCKET          one line per open multipart upload: KEY UPLOADID
  s3_check.py deny BUCKET [ACTION...] a bucket policy that denies everyone the
                                      actions (s3:GetObject ...); none: no policy

The endpoint and keys come from S3_ENDPOINT, AWS_ACCESS_KEY_ID,
AWS_SECRET_ACCESS_KEY and AWS_REGION.
"""
import json
import os
import sys

import boto3
from botocore.config import Config


def client():
    return boto3.client("s3", endpoint_url=os.environ["S3_ENDPOINT"],
                        region_name=os.environ.get("AWS_REGION", "us-east-1"),
                        config=Config(s3={"addressing_style": "path"}, retries={"max_attempts": 3}))


def main(argv):
    s3 = client()
    command = argv[1]
    if command == "mkbucket":
        s3.create_bucket(Bucket=argv[2])
    elif command == "get":
        answer = s3.get_object(Bucket=argv[2], Key=argv[3])
        with open(argv[4], "wb") as out:
            out.write(answer["Body"].read())
        print(answer["ETag"].strip('"'), answer["ContentLength"])
    elif command == "keys":
        pages = s3.get_paginator("list_objects_v2").paginate(Bucket=argv[2], Prefix=argv[3])
        for page in pages:
            for item in page.get("Contents", []):
                print(item["Key"], item["ETag"].strip('"'), item["Size"])
    elif command == "uploads":
        answer = s3.list_multipart_uploads(Bucket=argv[2])
        for upload in answer.get("Uploads", []):
            print(upload["Key"], upload["UploadId"])
    elif command == "deny":
        if len(argv) == 3:
            s3.delete_bucket_policy(Bucket=argv[2])
        else:
            arn = "arn:aws:s3:::" + argv[2]
            s3.put_bucket_policy(Bucket=argv[2], Policy=json.dumps({
                "Version": "2012-10-17",
                "Statement": [{"Effect": "Deny", "Principal": "*", "Action": argv[3:],
                               "Resource": [arn, arn + "/*"]}]}))
    else:
        print("unknown command " + command, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
